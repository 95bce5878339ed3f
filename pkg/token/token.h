#pragma once
// Login tokens: compact JWS signed with HMAC-SHA256, payload exactly {"exp","jti"}, where jti is
// the role code, "@" and the account id. Tokens are not stored; validity is signature + expiry.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::token {

// Decoded payload as put into the request context: claim name -> value ("jti" as its text,
// numbers in decimal, other JSON values in their serialised form).
using Claims = std::map<std::string, std::string>;

// Context key of the claims (value type Claims).
inline constexpr std::string_view kClaimsKey = "qv.token.claims";

inline constexpr int64_t kLifetimeSeconds = 86400;

enum class VerifyStatus {
  kOk,
  kMalformed,    // not three base64url parts of JSON objects
  kExpired,      // exp reached, or nbf/iat in the future
  kInvalid,      // bad signature, unknown algorithm, missing exp, ...
  kWrongMethod,  // verified with an HMAC other than HS256
};

struct VerifyResult {
  VerifyStatus status = VerifyStatus::kInvalid;
  Claims claims;
  std::string reason;  // for logs only
};

// Signs and verifies under one key. Thread-safe (immutable).
class Signer {
 public:
  explicit Signer(std::string key) : key_(std::move(key)) {}
  // exp = expires_at_unix_milli truncated to whole seconds.
  std::string GenToken(std::string_view id, int64_t expires_at_unix_milli) const;
  VerifyResult Verify(std::string_view token, int64_t now_unix) const;

 private:
  std::string key_;
};

// The process signing key (security.jwt_secret), set once at start before any server runs.
void SetSigningKey(std::string key);
std::shared_ptr<const Signer> ProcessSigner();

// With the process key. GenToken throws on a signing failure.
std::string GenToken(std::string_view id, int64_t expires_at_unix_milli);
// The identity split on "@"; ok false (and a standard-error line) for any failure, expiry by `clock`.
std::vector<std::string> CheckToken(std::string_view token, bool* ok, const Clock& clock);

// Readers of the claims the token filter stored. Throw PlainError:
// "token middle type claims error" / "token middle type mapClaims error" / "非法的token".
std::vector<std::string> JtiToken(const Context& ctx);
snowflake::SFID GetUserID(const Context& ctx);
int32_t GetUserRole(const Context& ctx);

// base64url without padding (exposed for tests of foreign tokens).
std::string Base64UrlEncode(std::string_view bytes);
// false on any character outside the alphabet, padding included.
bool Base64UrlDecode(std::string_view text, std::string* out);

}  // namespace qv::token
