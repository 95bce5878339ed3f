#pragma once
// The filter chain of the API operations. A filter wraps the next handler; it sees the request
// context (operation name, transport facts) and the decoded request message, and fails by throwing.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/common/common/route.h"
#include "common/snowflake/snowflake.h"
#include "internal/constant/system.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::server::middleware {

class AccountGate;

// Returns the reply's JSON.
using Handler = std::function<std::string(const Context&, std::any&)>;
using Middleware = std::function<Handler(Handler)>;
using OperationMatcher = std::function<bool(std::string_view operation)>;

// Set on a thread that must not block (an I/O thread trying a request before the worker pool):
// the steps that may block, the service itself and an account look-up missing the cache, throw
// WouldBlock instead, and the caller runs the chain again where blocking is allowed.
struct WouldBlock {};
class NoBlockingScope {
 public:
  NoBlockingScope();
  ~NoBlockingScope();
  NoBlockingScope(const NoBlockingScope&) = delete;
  NoBlockingScope& operator=(const NoBlockingScope&) = delete;

 private:
  bool outer_;
};
bool BlockingRefused();

// Builds next wrapped by the middlewares, the first outermost.
Handler Chain(const std::vector<Middleware>& mws, Handler next);

// Anything but an Error, PlainError or WouldBlock escaping the later steps is logged with the request and
// answered as kind 500, reason "UNKNOWN", "unknown request error".
Middleware Recovery();
// Recovery's step for code outside a chain (the plain routes): called in a catch block, rethrows an
// Error, PlainError or WouldBlock, else logs "panic recovered" and throws the unknown-request error.
[[noreturn]] void RethrowRecovered(const Context& ctx);

// From the routes' guards: true for an operation whose route needs the listener's token (also for
// an operation of no route).
OperationMatcher NewWhiteListMatcher(std::span<const api::common::BoundRoute> routes);
// True for an operation whose route skips the access list.
bool RouterWhiteListExempt(std::span<const api::common::BoundRoute> routes, std::string_view operation);

// The bearer-token check (expiry by `clock`, which must outlive the chain) followed by the role
// check; stores the claims, `userID` and the role.
Middleware TokenMiddle(constant::Role role, const Clock& clock, AccountGate& accounts);
// The console IP access list on admin operations.
Middleware RouterWhiteList();
// Its check, for the plain admin routes it also covers: the same refusals.
void CheckAccessList(const Context& ctx);
// The request's `secret` (read by secret_of) against the configured node secret: an empty one is
// ErrorSecretEmpty, any other mismatch (an empty configured secret included) ErrorSecret.
Middleware NodeSecret(std::function<std::string_view(const std::any&)> secret_of, std::string configured);

// Whether an account may still use its tokens, asked of the accounts domain; answers are cached
// per account for `ttl`. The accounts module owns one and hands it to the servers.
using AccountEnabledFn = std::function<bool(const Context&, snowflake::SFID user_id)>;
class AccountGate {
 public:
  explicit AccountGate(AccountEnabledFn fn = nullptr, std::chrono::milliseconds ttl = std::chrono::seconds(5));
  ~AccountGate();
  AccountGate(const AccountGate&) = delete;
  AccountGate& operator=(const AccountGate&) = delete;

  // Replaces the question (null: every account allowed) and forgets the cached answers.
  void Reset(AccountEnabledFn fn, std::chrono::milliseconds ttl);
  // Through the cache; true without a question. A miss where blocking is refused throws WouldBlock.
  bool Enabled(const Context& ctx, snowflake::SFID user_id);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process's gate, used by servers given none.
AccountGate& ProcessAccountGate();
void SetAccountEnabledHook(AccountEnabledFn fn, std::chrono::milliseconds ttl = std::chrono::seconds(5));
bool AccountEnabled(const Context& ctx, snowflake::SFID user_id);

}  // namespace qv::server::middleware
