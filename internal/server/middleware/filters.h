#pragma once
// The filter chain of the API operations. A filter wraps the next handler; it sees the request
// context (operation name, transport facts) and the decoded request message, and fails by throwing.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "pkg/context/context.h"

namespace qv::server::middleware {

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
// Applies mw only to operations for which match is true.
Middleware Selector(Middleware mw, OperationMatcher match);

// Anything but an Error, PlainError or WouldBlock escaping the later steps is logged with the request and
// answered as kind 500, reason "UNKNOWN", "unknown request error".
Middleware Recovery();

// True for an operation outside the token-exempt list (the token check runs where true).
OperationMatcher NewWhiteListMatcher();
// True for the edge-node operations that skip the access list.
bool RouterWhiteListExempt(std::string_view operation);

// The bearer-token check followed by the role check; stores the claims, `userID` and the role.
Middleware TokenMiddle(int32_t role);
// The console IP access list on admin operations.
Middleware RouterWhiteList();

// Whether an account may still use its tokens; supplied by the accounts module. Unset: allowed.
// Answers are cached per account for `ttl`.
using AccountEnabledFn = std::function<bool(const Context&, snowflake::SFID user_id)>;
void SetAccountEnabledHook(AccountEnabledFn fn, std::chrono::milliseconds ttl = std::chrono::seconds(5));
// Through the cache; true when no hook is set.
bool AccountEnabled(const Context& ctx, snowflake::SFID user_id);

}  // namespace qv::server::middleware
