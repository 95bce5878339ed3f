/*
 * Implements the request filters and the account gate that the token filter consults. Chain nests
 * filters around a handler, so a request runs inward until something throws, and the reply text
 * returns outward; TokenMiddle hands an enriched context to the steps inside it. Recovery must sit
 * outside the steps whose stray exceptions it turns into a 500. AccountGate keeps its function and
 * cached answers behind one shared mutex, and the thread-local flag raised by NoBlockingScope
 * makes a cache miss throw WouldBlock.
 */
#include "internal/server/middleware/filters.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "common/encrypt/encrypt.h"
#include "internal/constant/errors.h"
#include "internal/constant/texts/errors.h"
#include "internal/server/middleware/access_list.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/clock/clock.h"
#include "pkg/convert/convert.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"

namespace qv::server::middleware {

namespace {

// Failures of the bearer-token verifier.
Error VerifierError(const char* message) { return Error(401, "UNAUTHORIZED", message); }

bool IEquals(std::string_view a, std::string_view b) {
  // The size test must come first: this form of std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives 0 for empty, non-numeric or out-of-range text, so callers can't tell a failure from a real
// "0".
int32_t Decimal32(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return 0;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    if (++i == s.size()) return 0;
  }
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    // The limit is one above INT32_MAX so that "-2147483648" survives until it is negated; a
    // positive "2147483648" passes here and becomes 0 in the final range check. Stopping early
    // also keeps v from overflowing on long digit strings.
    if (v > INT32_MAX + int64_t{1}) return 0;
  }
  v = neg ? -v : v;
  return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

thread_local bool t_no_blocking = false;

}  // namespace

// Remembers the previous flag, so leaving a nested scope doesn't allow blocking while an outer one
// is still open.
NoBlockingScope::NoBlockingScope() : outer_(t_no_blocking) { t_no_blocking = true; }
NoBlockingScope::~NoBlockingScope() { t_no_blocking = outer_; }
bool BlockingRefused() { return t_no_blocking; }

Handler Chain(const std::vector<Middleware>& mws, Handler next) {
  // Wraps from the last to the first: {A, B} around h becomes A(B(h)), so A sees the request
  // first.
  for (auto it = mws.rbegin(); it != mws.rend(); ++it) next = (*it)(std::move(next));
  return next;
}

void RethrowRecovered(const Context& ctx) {
  auto unknown = [&](std::string_view what) {
    const HttpRequest* r = HttpRequestFrom(ctx);
    log::Error("panic recovered", {{"operation", OperationFrom(ctx)},
                                   {"method", r ? r->method : std::string()},
                                   {"path", r ? r->path : std::string()},
                                   {"error", what}});
    throw Error(500, "UNKNOWN", "unknown request error");
  };
  try {
    // Rethrows the exception being handled so that it can be sorted by type; with none being
    // handled, this would end the process.
    throw;
  } catch (const Error&) {
    throw;
  } catch (const PlainError&) {
    throw;
  } catch (const WouldBlock&) {
    // Must pass unchanged, or a request that only needs a blocking thread would be answered with a
    // 500.
    throw;
  } catch (const std::exception& e) {
    unknown(e.what());
  } catch (...) {
    unknown("non-standard exception");
  }
  std::abort();  // every branch throws
}

Middleware Recovery() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](const Context& ctx, std::any& req) -> std::string {
      try {
        return next(ctx, req);
      } catch (...) {
        RethrowRecovered(ctx);
      }
    };
  };
}

OperationMatcher NewWhiteListMatcher(std::span<const api::common::BoundRoute> routes) {
  // The names are copied into the matcher, so it doesn't depend on the routes span after this
  // call.
  std::vector<std::string> exempt;
  for (const auto& r : routes)
    if (r.guards.token == api::common::Token::kNone) exempt.push_back(r.operation);
  return [exempt = std::move(exempt)](std::string_view op) {
    return std::find(exempt.begin(), exempt.end(), op) == exempt.end();
  };
}

bool RouterWhiteListExempt(std::span<const api::common::BoundRoute> routes, std::string_view op) {
  // An operation of no route matches nothing and so stays subject to the access list.
  return std::any_of(routes.begin(), routes.end(),
                     [&](const api::common::BoundRoute& r) { return r.operation == op && !r.guards.access_list; });
}

// The role check comes before the account look-up, so a token of the wrong role costs no question
// to the gate. Both clock and accounts are captured by reference and must outlive the returned
// filter.
Middleware TokenMiddle(constant::Role role, const Clock& clock, AccountGate& accounts) {
  return [role = static_cast<int32_t>(role), &clock, &accounts](Handler next) -> Handler {
    return [next = std::move(next), role, &clock, &accounts](const Context& ctx, std::any& req) -> std::string {
      const HttpRequest* r = HttpRequestFrom(ctx);
      std::string_view auth = r ? r->Header("Authorization") : std::string_view();
      size_t sp = auth.find(' ');
      if (sp == std::string_view::npos || !IEquals(auth.substr(0, sp), "Bearer"))
        throw VerifierError("JWT token is missing");
      auto result = token::ProcessSigner()->Verify(auth.substr(sp + 1), clock.NowUnix());
      switch (result.status) {
        case token::VerifyStatus::kOk:
          break;
        case token::VerifyStatus::kMalformed:
          throw VerifierError("Token is invalid");
        case token::VerifyStatus::kExpired:
          throw VerifierError("JWT token has expired");
        case token::VerifyStatus::kWrongMethod:
          throw VerifierError("Wrong signing method");
        case token::VerifyStatus::kInvalid:
          throw VerifierError("Fail to parse JWT token ");
      }
      // The claims go into a derived context first because JtiToken reads them from there.
      Context c = ctx.WithValue(token::kClaimsKey, std::move(result.claims));
      std::vector<std::string> parts;
      try {
        parts = token::JtiToken(c);
      } catch (const PlainError& e) {
        throw errors::ErrorUnauthorized("{}", e.what());
      }
      // For a jti of "2@77", parts[0] is the role 2 and parts[1] the account 77. The indexing
      // relies on JtiToken giving two parts or throwing.
      if (Decimal32(parts[0]) != role) throw errors::ErrorUnauthorized("no permission");
      if (!accounts.Enabled(c, convert::StringToFID(parts[1])))
        throw errors::ErrorUnauthorized("{}", constant::ErrorUserStatus.message());
      c = c.WithValue(kUserIDKey, parts[1]).WithValue(kRoleKey, role);
      return next(c, req);
    };
  };
}

void CheckAccessList(const Context& ctx) {
  // With no list in force the address isn't read at all, so a request whose address can't be
  // determined still passes.
  if (AccessList::Get()->empty()) return;
  const HttpRequest* r = HttpRequestFrom(ctx);
  if (!r) throw errors::ErrorUnauthorized("解析ctx失败");
  std::string ip;
  try {
    ip = GetUserIP(*r);
  } catch (const PlainError& e) {
    throw errors::ErrorUnauthorized("{}", e.what());
  }
  // Takes a fresh snapshot; if the list was emptied since the first test, Allows admits the
  // request.
  if (!AccessList::Allows(ip)) throw errors::ErrorUnauthorized("{}访问限制", ip);
}

Middleware RouterWhiteList() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](const Context& ctx, std::any& req) -> std::string {
      CheckAccessList(ctx);
      return next(ctx, req);
    };
  };
}

Middleware NodeSecret(std::function<std::string_view(const std::any&)> secret_of, std::string configured) {
  return [secret_of = std::move(secret_of), configured = std::move(configured)](Handler next) -> Handler {
    return [next = std::move(next), secret_of, configured](const Context& ctx, std::any& req) -> std::string {
      std::string_view given = secret_of(req);
      if (given.empty()) throw constant::ErrorSecretEmpty;
      // An unset secret closes the route instead of opening it. The constant-time comparison keeps
      // the response time from telling how much of the secret matched.
      if (configured.empty() || !encrypt::ConstantTimeEqual(given, configured)) throw constant::ErrorSecret;
      return next(ctx, req);
    };
  };
}

struct AccountGate::State {
  std::shared_mutex mu;
  AccountEnabledFn fn;
  std::chrono::milliseconds ttl{5000};
  // Account -> (enabled, expiry on the steady clock).
  std::unordered_map<snowflake::SFID, std::pair<bool, std::chrono::steady_clock::time_point>> entries;
};

AccountGate::AccountGate(AccountEnabledFn fn, std::chrono::milliseconds ttl) : state_(std::make_unique<State>()) {
  state_->fn = std::move(fn);
  state_->ttl = ttl;
}

AccountGate::~AccountGate() = default;

void AccountGate::Reset(AccountEnabledFn fn, std::chrono::milliseconds ttl) {
  std::unique_lock lock(state_->mu);
  state_->fn = std::move(fn);
  state_->ttl = ttl;
  state_->entries.clear();
}

bool AccountGate::Enabled(const Context& ctx, snowflake::SFID user_id) {
  auto& c = *state_;
  // Read before the look-up, so an answer's lifetime counts from when it was asked for, not from
  // when it arrived.
  auto now = std::chrono::steady_clock::now();
  AccountEnabledFn fn;
  {
    std::shared_lock lock(c.mu);
    if (!c.fn) return true;
    auto it = c.entries.find(user_id);
    if (it != c.entries.end() && it->second.second > now) return it->second.first;
    // Comes after the null-function and cache tests, so a thread that must not block still gets
    // the answers that need no look-up.
    if (t_no_blocking) throw WouldBlock{};
    // The function is copied so it can run without the lock: a slow look-up then holds up neither
    // readers nor Reset. Threads missing the same account together may each ask. If the call
    // throws, nothing is cached.
    fn = c.fn;
  }
  bool enabled = fn(ctx, user_id);
  std::unique_lock lock(c.mu);
  // Sweeping walks the whole map, so it waits for this size; it removes only expired answers, and
  // live ones can keep the map above it.
  if (c.entries.size() > 100000) {
    std::erase_if(c.entries, [&](const auto& kv) { return kv.second.second <= now; });
  }
  c.entries[user_id] = {enabled, now + c.ttl};
  return enabled;
}

AccountGate& ProcessAccountGate() {
  static AccountGate gate;
  return gate;
}

void SetAccountEnabledHook(AccountEnabledFn fn, std::chrono::milliseconds ttl) {
  ProcessAccountGate().Reset(std::move(fn), ttl);
}

bool AccountEnabled(const Context& ctx, snowflake::SFID user_id) { return ProcessAccountGate().Enabled(ctx, user_id); }

}  // namespace qv::server::middleware
