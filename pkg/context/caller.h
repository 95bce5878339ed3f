#pragma once
// Who is calling, as the request context tells it: written by the transport and the token filter,
// read by the business layer without knowing the transport.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/context/context.h"

namespace qv::caller {

// Context keys. The caller's id is decimal text under `userID`; the role an int32_t; the origin a
// std::shared_ptr<const Origin>.
inline constexpr std::string_view kUserIDKey = "userID";
inline constexpr std::string_view kRoleKey = "qv.role";
inline constexpr std::string_view kOriginKey = "qv.origin";

inline constexpr int32_t kRoleAdmin = 1;
inline constexpr int32_t kRoleCustomer = 2;

// The signed-in caller; zero id and role when none.
struct Caller {
  int64_t user_id = 0;
  int32_t role = 0;

  bool SignedIn() const { return user_id != 0; }
  bool IsAdmin() const { return role == kRoleAdmin; }
  // Owner-or-administrator: an administrator, or the account that owns the object.
  bool MayAct(int64_t owner_id) const { return IsAdmin() || (user_id != 0 && user_id == owner_id); }
};

// What the token filter writes: the id (decimal text) and the role.
Context WithCaller(const Context& ctx, std::string user_id_text, int32_t role);
Caller CallerFrom(const Context& ctx);
// The caller's id text; empty when none.
std::string UserIDText(const Context& ctx);
// The caller's id (0 when absent or not a number).
int64_t UserIDFrom(const Context& ctx);

// The client as the transport sees it. IP, browser, system, device and the IP's location.
struct HeaderUserAgent {
  std::string IP;
  std::string Browser;
  std::string Os;
  std::string Device;
  std::string IPLocal;
};

// The transport's view of the request, resolved on demand (user-agent parsing and the IP look-up
// cost; most requests never ask).
class Origin {
 public:
  virtual ~Origin() = default;
  // Throws PlainError when no valid address is found.
  virtual std::string UserIP() const = 0;
  virtual HeaderUserAgent UserAgent() const = 0;
};

Context WithOrigin(const Context& ctx, std::shared_ptr<const Origin> origin);
// Null when the context carries none.
const Origin* OriginFrom(const Context& ctx);

// Throw PlainError "解析ctx失败" when the context carries no origin, else the origin's errors.
std::string GetUserIP(const Context& ctx);
HeaderUserAgent GetHeaderUserAgent(const Context& ctx);

// Until every request context carries an Origin, the transport may resolve one from its own
// context values. Set once at start, before any request.
using OriginResolver = std::function<std::shared_ptr<const Origin>(const Context&)>;
void SetOriginResolver(OriginResolver resolver);

// A fixed origin (tests, internal callers).
class FixedOrigin final : public Origin {
 public:
  explicit FixedOrigin(HeaderUserAgent agent) : agent_(std::move(agent)) {}
  std::string UserIP() const override { return agent_.IP; }
  HeaderUserAgent UserAgent() const override { return agent_; }

 private:
  HeaderUserAgent agent_;
};

}  // namespace qv::caller
