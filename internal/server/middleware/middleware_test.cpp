/*
 * Tests the client-address helpers, the cross-origin answers, the API filter chains and the
 * plain-route guards. Req builds a request in memory and CtxFor puts it in a context; RunChain
 * sends it through the filters the server picks for a route and folds the reply or the thrown
 * error into an Outcome, while Refusal does the like for the guards. The signing key, trusted
 * proxies, access list and account hook are process-wide, so tests that depend on them use the
 * MiddlewareTest fixture, which resets them first.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <optional>

#include <gtest/gtest.h>

#include "internal/constant/texts/errors.h"
#include "common/encrypt/encrypt.h"
#include "internal/server/middleware/access_list.h"
#include "internal/server/middleware/cors.h"
#include "internal/server/middleware/filters.h"
#include "internal/server/middleware/guards.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/clock/clock.h"
#include "pkg/token/token.h"
#include "internal/server/http/server.h"

namespace qv::server::middleware {
namespace {

using http::Handlers;

// Installed by SetUp and used by Token and HmacToken, so a token made here has a valid signature
// unless a case passes another key.
const std::string kKey = "test-signing-key!";

// The remote is the peer as "host:port", with an IPv6 host in brackets, because the address
// helpers split it themselves.
HttpRequest Req(std::string remote, std::vector<std::pair<std::string, std::string>> headers = {},
                std::string method = "POST") {
  HttpRequest r;
  r.method = std::move(method);
  r.path = "/api/v1/x";
  r.remote_addr = std::move(remote);
  r.headers = std::move(headers);
  return r;
}

Context CtxFor(const HttpRequest& r, std::string op) {
  // The request is copied into shared ownership, so callers may pass a temporary and the context
  // stays usable after it is gone.
  return WithHttpRequest(Context::Background(), std::make_shared<HttpRequest>(r)).WithValue(kOperationKey, std::move(op));
}

std::string Token(std::string_view jti, int64_t lifetime = 3600, std::string key = kKey) {
  // GenToken takes the expiry in milliseconds, hence the factor; a negative lifetime makes a token
  // that has already expired.
  return token::Signer(std::move(key)).GenToken(jti, (SystemClock().NowUnix() + lifetime) * 1000);
}

// Assembles a token by hand so that a case can choose the algorithm named in its header. The MAC
// is correct for that algorithm under kKey, so a refusal of the HS384 token comes from the
// algorithm and not from a bad signature.
std::string HmacToken(const char* alg, std::string_view payload) {
  std::string signing = token::Base64UrlEncode(std::string(R"({"alg":")") + alg + R"(","typ":"JWT"})") + "." +
                        token::Base64UrlEncode(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(std::string_view(alg) == "HS384" ? EVP_sha384() : EVP_sha256(), kKey.data(), kKey.size(),
       reinterpret_cast<const unsigned char*>(signing.data()), signing.size(), mac, &len);
  return signing + "." + token::Base64UrlEncode(std::string_view(reinterpret_cast<char*>(mac), len));
}

class MiddlewareTest : public ::testing::Test {
 protected:
  // Runs before every test of the fixture, so no test inherits another's settings. Setting a null
  // hook also empties the process gate's cache; otherwise an answer cached for an account in one
  // test could decide the next.
  void SetUp() override {
    token::SetSigningKey(kKey);
    SetTrustedProxies({"127.0.0.1", "::1"});
    AccessList::Set({});
    SetAccountEnabledHook(nullptr);
  }
  // Drops the list and the hook again, since hooks set by the tests refer to local variables that
  // no longer exist here. The proxies need no reset, as SetUp sets them anew.
  void TearDown() override {
    AccessList::Set({});
    SetAccountEnabledHook(nullptr);
  }
};

// --- request context -------------------------------------------------------------------------

TEST_F(MiddlewareTest, GetUserIPBelievesHeadersOnlyFromTrustedPeers) {
  // With a trusted peer the rows fix the order: X-Real-IP, then the last item of X-Forward-For,
  // then the peer itself. An invalid value falls through to the next source, as "1.2.3" does. Rows
  // two and three differ only in the blank after the comma, which makes the item unusable. The
  // common spelling X-Forwarded-For isn't read by this helper, and an untrusted peer's headers are
  // ignored.
  struct Case {
    const char* remote;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* want;
  } cases[] = {
      {"127.0.0.1:5000", {{"X-Real-IP", "10.0.0.1"}, {"X-Forward-For", "1.2.3.4"}}, "10.0.0.1"},
      {"127.0.0.1:5000", {{"X-Forward-For", "a, 1.2.3.4"}}, "127.0.0.1"},
      {"127.0.0.1:5000", {{"X-Forward-For", "a,1.2.3.4"}}, "1.2.3.4"},
      {"127.0.0.1:5000", {{"X-Real-IP", "1.2.3"}, {"X-Forward-For", "5.6.7.8"}}, "5.6.7.8"},
      {"127.0.0.1:5000", {{"X-Forwarded-For", "1.2.3.4"}}, "127.0.0.1"},
      {"[::1]:443", {{"x-real-ip", "2001:db8::7"}}, "2001:db8::7"},
      {"203.0.113.9:1234", {{"X-Real-IP", "10.0.0.1"}, {"X-Forward-For", "1.2.3.4"}}, "203.0.113.9"},
      {"[2001:db8::1]:80", {}, "2001:db8::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetUserIP(Req(c.remote, c.headers)), c.want) << c.remote;

  // Two ways to fail: an address without a port can't be split, and a host name splits but isn't
  // an IP.
  EXPECT_THROW(GetUserIP(Req("no-port")), PlainError);
  try {
    GetUserIP(Req("host.example:80"));
    ADD_FAILURE();
  } catch (const PlainError& e) {
    EXPECT_EQ(e.name(), "NoValidIP");
  }

  SetTrustedProxies({"10.0.0.0/8"});
  EXPECT_EQ(GetUserIP(Req("10.9.8.7:1", {{"X-Real-IP", "198.51.100.1"}})), "198.51.100.1");
  EXPECT_EQ(GetUserIP(Req("127.0.0.1:1", {{"X-Real-IP", "198.51.100.1"}})), "127.0.0.1");
  EXPECT_THROW(SetTrustedProxies({"10.0.0.0/33"}), PlainError);
}

TEST_F(MiddlewareTest, ConsoleClientIP) {
  // Unlike GetUserIP, this helper prefers X-Forwarded-For, takes its first item and accepts blanks
  // after commas. One bad item discards the whole header, even when the first is valid, and
  // X-Real-IP is used instead.
  EXPECT_EQ(ConsoleClientIP(Req("127.0.0.1:1", {{"X-Forwarded-For", "1.1.1.1, 2.2.2.2"}, {"X-Real-IP", "3.3.3.3"}})),
            "1.1.1.1");
  EXPECT_EQ(ConsoleClientIP(Req("127.0.0.1:1", {{"X-Forwarded-For", "1.1.1.1, bad"}, {"X-Real-IP", "3.3.3.3"}})),
            "3.3.3.3");
  EXPECT_EQ(ConsoleClientIP(Req("198.51.100.4:1", {{"X-Forwarded-For", "1.1.1.1"}})), "198.51.100.4");
}

TEST_F(MiddlewareTest, HeaderUserAgentNeedsTransport) {
  try {
    // A context without a request must throw, not give back an empty result.
    GetHeaderUserAgent(Context::Background());
    ADD_FAILURE();
  } catch (const PlainError& e) {
    EXPECT_EQ(e.name(), "ContextParseFailed");
  }
  // The address comes out without brackets and port; with no header to fill them, the other fields
  // stay empty.
  auto ua = GetHeaderUserAgent(CtxFor(Req("[2001:db8::1]:80"), ""));
  EXPECT_EQ(ua.IP, "2001:db8::1");
  EXPECT_EQ(ua.IPLocal, "");
  EXPECT_EQ(ua.Browser, "");
}

// --- CORS --------------------------------------------------------------------------------------

TEST(Cors, Preflight) {
  // A null allow_headers means the answer must not list any headers. The rows follow the order of
  // the checks: missing method, unknown method, unknown header, then two that pass. In the 403 row
  // "content-type" is accepted first, so it also shows that a later item can still refuse.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* allow_headers;
  } cases[] = {
      {{{"Origin", "https://a.test"}}, 400, nullptr},
      {{{"Origin", "https://a.test"}, {"Access-Control-Request-Method", "PATCH"}}, 405, nullptr},
      {{{"Origin", "https://a.test"}, {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "content-type, X-Custom"}},
       403, nullptr},
      {{{"Origin", "https://a.test"}, {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "content-type,authorization"}},
       200, "Content-Type,Authorization"},
      {{{"Origin", "https://a.test"}, {"Access-Control-Request-Method", "DELETE"}}, 200, nullptr},
  };
  for (const auto& c : cases) {
    auto a = CorsPreflight(Req("127.0.0.1:1", c.headers, "OPTIONS"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    // Stays empty when the header is absent, which is what a null allow_headers is compared with.
    std::string allow;
    for (auto& [k, v] : a->headers)
      if (k == "Access-Control-Allow-Headers") allow = v;
    EXPECT_EQ(allow, c.allow_headers ? c.allow_headers : "");
  }
  // Without Origin, or with another method than OPTIONS, the request isn't a preflight and no
  // answer is made.
  EXPECT_FALSE(CorsPreflight(Req("127.0.0.1:1", {}, "OPTIONS")));
  EXPECT_FALSE(CorsPreflight(Req("127.0.0.1:1", {{"Origin", "x"}}, "GET")));
  EXPECT_EQ(CorsReplyHeaders(Req("127.0.0.1:1", {{"Origin", "x"}}, "GET")).size(), 1u);
  EXPECT_TRUE(CorsReplyHeaders(Req("127.0.0.1:1", {}, "GET")).empty());
}

// --- filter chains -----------------------------------------------------------------------------

struct Outcome {
  int code = 0;  // 0: passed
  std::string message;
  std::string user_id;
};

using api::common::Guards;
using api::common::Token;
// Drops the token check but leaves the access list in force, as for a login route; kNodeFacing
// drops both.
constexpr Guards kNoToken{.token = Token::kNone};
constexpr Guards kNodeFacing{.token = Token::kNone, .access_list = false};

// The chain the server builds for a route with these guards, ending in last.
Outcome RunChain(Handlers::Side side, const std::string& op, const HttpRequest& r, Handler last = nullptr,
                 Guards guards = {}) {
  // By default the handler returns the account stored by the token filter, so a passing chain also
  // shows whose token was accepted.
  if (!last) last = [](const Context& ctx, std::any&) { return UserIDText(ctx); };
  api::common::BoundRoute route;
  route.operation = op;
  route.guards = guards;
  // The filters come from the server's own RouteFilters, so the tests cover the order it really
  // builds, not one put together here.
  Handler h = Chain(http::RouteFilters(side, route, {}), last);
  std::any msg;
  try {
    return {0, "", h(CtxFor(r, op), msg)};
  } catch (const Error& e) {
    return {e.code(), e.message(), ""};
  } catch (const PlainError& e) {
    // The -1 tells a PlainError from an Error, whose own code is kept. WouldBlock isn't caught,
    // because ChainWithoutBlocking expects it to reach the caller.
    return {-1, e.what(), ""};
  }
}

constexpr const char* kAdminOp = "/api.admin.site.v1.SiteService/ListSite";
constexpr const char* kUserOp = "/api.user.site.v1.SiteService/ListSite";

TEST_F(MiddlewareTest, TokenCheckAnswers) {
  auto bearer = [](std::string t) { return std::vector<std::pair<std::string, std::string>>{{"Authorization", t}}; };
  // A jti is "role@account", with role 1 for the admin side and 2 for the customer side. Each
  // refused row breaks one thing, so its message shows which check stopped it: scheme, token form,
  // expiry, signature, algorithm, jti form, then role. The last row shows that a third part after
  // the account does no harm.
  struct Case {
    const char* name;
    Handlers::Side side;
    std::vector<std::pair<std::string, std::string>> headers;
    int code;
    const char* message;
  } cases[] = {
      {"no header", Handlers::Side::kAdmin, {}, 401, "JWT token is missing"},
      {"other scheme", Handlers::Side::kAdmin, bearer("Token " + Token("1@9")), 401, "JWT token is missing"},
      {"no blank", Handlers::Side::kAdmin, bearer("Bearer"), 401, "JWT token is missing"},
      {"malformed", Handlers::Side::kAdmin, bearer("Bearer abc.def"), 401, "Token is invalid"},
      {"expired", Handlers::Side::kAdmin, bearer("Bearer " + Token("1@9", -10)), 401, "JWT token has expired"},
      {"other key", Handlers::Side::kAdmin, bearer("Bearer " + Token("1@9", 3600, "another-key-0000")), 401,
       "Fail to parse JWT token "},
      {"HS384", Handlers::Side::kAdmin, bearer("Bearer " + HmacToken("HS384", R"({"exp":4000000000,"jti":"1@9"})")),
       401, "Wrong signing method"},
      {"jti without @", Handlers::Side::kAdmin, bearer("Bearer " + Token("19")), 401, "非法的token"},
      {"customer token on admin", Handlers::Side::kAdmin, bearer("Bearer " + Token("2@9")), 401, "no permission"},
      {"admin token on customer", Handlers::Side::kUser, bearer("Bearer " + Token("1@9")), 401, "no permission"},
      {"lower-case bearer", Handlers::Side::kAdmin, bearer("bearer " + Token("1@9")), 0, ""},
      {"customer", Handlers::Side::kUser, bearer("Bearer " + Token("2@77@x")), 0, ""},
  };
  for (const auto& c : cases) {
    Outcome o = RunChain(c.side, c.side == Handlers::Side::kAdmin ? kAdminOp : kUserOp, Req("127.0.0.1:1", c.headers));
    EXPECT_EQ(o.code, c.code) << c.name << ": " << o.message;
    EXPECT_EQ(o.message, c.message) << c.name;
  }
  // Reads the account as text, the account as a number and the role, proving that the filter left
  // all three where handlers look: "2@77" gives "77/77/2".
  Outcome ok = RunChain(Handlers::Side::kUser, kUserOp, Req("127.0.0.1:1", bearer("Bearer " + Token("2@77"))),
                   [](const Context& ctx, std::any&) {
                     return UserIDText(ctx) + "/" + std::to_string(token::GetUserID(ctx)) + "/" +
                            std::to_string(*ctx.Value<int32_t>(kRoleKey));
                   });
  EXPECT_EQ(ok.user_id, "77/77/2");
}

TEST_F(MiddlewareTest, RoutesWithoutTokenSkipIt) {
  EXPECT_EQ(RunChain(Handlers::Side::kAdmin, "/api.admin.user.v1.UserService/Login", Req("127.0.0.1:1"), nullptr,
                     kNoToken).code,
            0);
  EXPECT_EQ(RunChain(Handlers::Side::kUser, "/api.user.user.v1.UserServer/SendEmail", Req("127.0.0.1:1"), nullptr,
                     kNoToken).code,
            0);
  // The counterpart: with default guards, the same kind of request without a token is refused.
  EXPECT_EQ(RunChain(Handlers::Side::kUser, "/api.user.user.v1.UserServer/PasswordRetrieve", Req("127.0.0.1:1")).code,
            401);
}

TEST_F(MiddlewareTest, ExemptionListsAnswerFromTheRoutes) {
  auto route = [](std::string op, Guards g) {
    api::common::BoundRoute r;
    r.operation = std::move(op);
    r.guards = g;
    return r;
  };
  std::vector<api::common::BoundRoute> routes = {route("/a/Login", kNoToken), route("/a/Heartbeat", kNodeFacing),
                                                 route("/a/ListSite", {})};
  // Both lookups take the strict side for an operation they don't know: it needs a token and isn't
  // exempt from the access list. Login and Heartbeat differ only in the second lookup.
  auto needs_token = NewWhiteListMatcher(routes);
  EXPECT_FALSE(needs_token("/a/Login"));
  EXPECT_FALSE(needs_token("/a/Heartbeat"));
  EXPECT_TRUE(needs_token("/a/ListSite"));
  EXPECT_TRUE(needs_token("/a/Unknown"));
  EXPECT_FALSE(RouterWhiteListExempt(routes, "/a/Login"));
  EXPECT_TRUE(RouterWhiteListExempt(routes, "/a/Heartbeat"));
  EXPECT_FALSE(RouterWhiteListExempt(routes, "/a/Unknown"));
}

TEST_F(MiddlewareTest, NodeSecret) {
  // The comparison is exact: a missing last letter and a trailing blank both fail. An empty given
  // secret is reported as empty even when none is configured, and with none configured no given
  // value passes.
  struct Case {
    const char* configured;
    const char* given;
    const char* want;  // empty: passed
  } cases[] = {
      {"s3cret", "s3cret", ""},
      {"s3cret", "", "密钥不能为空"},
      {"s3cret", "s3cre", "密钥错误"},
      {"s3cret", "s3cret ", "密钥错误"},
      {"", "", "密钥不能为空"},
      {"", "anything", "密钥错误"},
  };
  for (const auto& c : cases) {
    // The returned view points into the string held by the std::any, so the message has to outlive
    // the call; msg below does.
    Handler h = Chain({NodeSecret([](const std::any& m) { return std::string_view(std::any_cast<const std::string&>(m)); },
                                  c.configured)},
                      [](const Context&, std::any&) { return std::string("ok"); });
    std::any msg = std::string(c.given);
    std::string got;
    try {
      h(Context::Background(), msg);
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 400);
      got = e.message();
    }
    EXPECT_EQ(got, c.want) << c.configured << " / " << c.given;
  }
}

TEST_F(MiddlewareTest, AccessListComesBeforeTheToken) {
  AccessList::Set({"198.51.100.7"});
  auto admin_token = std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + Token("1@1")}};
  // The token is valid, so only the address can cause this refusal; the same token passes below
  // from the listed address.
  Outcome refused = RunChain(Handlers::Side::kAdmin, kAdminOp, Req("203.0.113.5:9", admin_token));
  EXPECT_EQ(refused.code, 401);
  EXPECT_EQ(refused.message, "203.0.113.5访问限制");
  // Login is token-exempt but not access-list exempt.
  EXPECT_EQ(RunChain(Handlers::Side::kAdmin, "/api.admin.user.v1.UserService/Login", Req("203.0.113.5:9"), nullptr,
                     kNoToken).message,
            "203.0.113.5访问限制");
  // Edge-node calls skip both.
  EXPECT_EQ(RunChain(Handlers::Side::kAdmin, "/api.admin.node.v1.NodeService/Heartbeat", Req("203.0.113.5:9"), nullptr,
                     kNodeFacing).code,
            0);
  EXPECT_EQ(RunChain(Handlers::Side::kAdmin, kAdminOp, Req("198.51.100.7:9", admin_token)).code, 0);
  // A forged X-Real-IP from an untrusted peer changes nothing; from a trusted proxy it is the caller.
  EXPECT_EQ(RunChain(Handlers::Side::kAdmin, kAdminOp, Req("203.0.113.5:9", {{"X-Real-IP", "198.51.100.7"}})).message,
            "203.0.113.5访问限制");
  // Here the peer is a trusted proxy, so the list is matched against the address in its X-Real-IP.
  EXPECT_EQ(RunChain(Handlers::Side::kAdmin, kAdminOp,
                Req("127.0.0.1:9", {{"X-Real-IP", "198.51.100.7"}, admin_token[0]}))
                .code,
            0);
  // The customer listener has no access list.
  EXPECT_EQ(RunChain(Handlers::Side::kUser, "/api.user.user.v1.UserServer/Login", Req("203.0.113.5:9"), nullptr,
                     kNoToken).code,
            0);
}

TEST_F(MiddlewareTest, DisabledAccountLosesItsTokens) {
  std::atomic<int> calls{0};
  // The hook refuses account 13 alone and holds a reference to calls, so it must not be used after
  // this test; TearDown removes it.
  SetAccountEnabledHook([&](const Context&, snowflake::SFID id) {
    ++calls;
    return id != 13;
  });
  auto with = [](const char* jti) {
    return Req("127.0.0.1:1", {{"Authorization", "Bearer " + Token(jti)}});
  };
  Outcome o = RunChain(Handlers::Side::kUser, kUserOp, with("2@13"));
  EXPECT_EQ(o.code, 401);
  EXPECT_EQ(o.message, "该账号已被禁用");
  EXPECT_EQ(RunChain(Handlers::Side::kUser, kUserOp, with("2@14")).code, 0);
  RunChain(Handlers::Side::kUser, kUserOp, with("2@13"));
  // One call for 13 and one for 14. This relies on the default lifetime of five seconds not
  // running out between the requests.
  EXPECT_EQ(calls.load(), 2);  // the second look-up of 13 came from the cache
}

TEST_F(MiddlewareTest, RecoveryTurnsFaultsIntoUnknownError) {
  auto login = "/api.user.user.v1.UserServer/Login";
  // The message is an empty std::any, so the any_cast throws std::bad_any_cast, which stands for
  // an unforeseen fault in a service.
  Outcome o = RunChain(Handlers::Side::kUser, login, Req("127.0.0.1:1"),
                       [](const Context&, std::any& m) -> std::string { return std::string(std::any_cast<std::string&>(m)); },
                       kNoToken);
  EXPECT_EQ(o.code, 500);
  EXPECT_EQ(o.message, "unknown request error");
  o = RunChain(Handlers::Side::kUser, login, Req("127.0.0.1:1"),
               [](const Context&, std::any&) -> std::string { throw PlainError("站点不存在"); }, kNoToken);
  // A PlainError goes through Recovery with its text unchanged, so services can use it for
  // refusals meant for the client.
  EXPECT_EQ(o.code, -1);
  EXPECT_EQ(o.message, "站点不存在");
}

// On an I/O thread the chain refuses without blocking, and defers whatever might block.
TEST_F(MiddlewareTest, ChainWithoutBlocking) {
  std::atomic<int> calls{0};
  SetAccountEnabledHook([&](const Context&, snowflake::SFID) {
    ++calls;
    return true;
  });
  auto with = [](const char* jti) { return Req("127.0.0.1:1", {{"Authorization", "Bearer " + Token(jti)}}); };
  // True only when WouldBlock escapes fn; a normal return gives false and another exception fails
  // the test.
  auto defers = [](auto fn) {
    try {
      fn();
    } catch (const WouldBlock&) {
      return true;
    }
    return false;
  };
  {
    NoBlockingScope scope;
    EXPECT_TRUE(BlockingRefused());
    // These two refusals need no account look-up, so they are final even on a thread that must not
    // block.
    EXPECT_EQ(RunChain(Handlers::Side::kUser, kUserOp, Req("127.0.0.1:1")).message, "JWT token is missing");
    EXPECT_EQ(RunChain(Handlers::Side::kUser, kUserOp, with("1@7")).message, "no permission");
    // An account not in the cache, and the service itself (through Recovery), are deferred.
    EXPECT_TRUE(defers([&] { RunChain(Handlers::Side::kUser, kUserOp, with("2@7")); }));
    // The deferral has to happen before the hook is called, since the hook is the step that may
    // block.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(defers([&] {
      RunChain(Handlers::Side::kUser, "/api.user.user.v1.UserServer/Login", Req("127.0.0.1:1"),
               [](const Context&, std::any&) -> std::string { throw WouldBlock{}; }, kNoToken);
    }));
  }
  EXPECT_FALSE(BlockingRefused());
  // Outside the scope the same request asks the hook once, and the answer for account 7 is now
  // cached.
  EXPECT_EQ(RunChain(Handlers::Side::kUser, kUserOp, with("2@7")).user_id, "7");
  EXPECT_EQ(calls.load(), 1);
  // Blocking is refused again, yet the request passes because a cache hit is tested before the
  // flag.
  NoBlockingScope scope;
  EXPECT_EQ(RunChain(Handlers::Side::kUser, kUserOp, with("2@7")).user_id, "7");  // from the cache
}

// --- plain-route guards ------------------------------------------------------------------------

std::string Refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  }
  return "";
}

TEST_F(MiddlewareTest, IPWhiteHostTrustsOnlyTheLoopbackPeer) {
  struct Case {
    const char* remote;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* want;
  } cases[] = {
      {"127.0.0.1:40000", {}, ""},
      {"[::ffff:127.0.0.1]:40000", {}, ""},
      {"10.0.0.2:40000", {{"X-Real-IP", "127.0.0.1"}}, "AccessFailed"},
      {"127.0.0.1:40000", {{"X-Forwarded-For", "203.0.113.1"}}, "AccessFailed"},
      {"[::1]:40000", {}, "AccessFailed"},
      // A cross-site browser request from a page on the host itself.
      {"127.0.0.1:40000", {{"Origin", "http://evil.test"}}, "AccessFailed"},
      {"127.0.0.1:40000", {{"Origin", "null"}}, "AccessFailed"},
      {"127.0.0.1:40000", {{"Referer", "http://evil.test/page"}}, "AccessFailed"},
      {"127.0.0.1:40000", {{"origin", ""}}, "AccessFailed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Refusal([&] { IPWhiteHost(CtxFor(Req(c.remote, c.headers), "")); }), c.want) << c.remote;
}

TEST_F(MiddlewareTest, UploadAuthFilter) {
  // The first word may be anything, as "Anything" shows, but there must be exactly one blank: two
  // blanks or a bare token fail. A token of the other role gets its own refusal, NoPermission.
  struct Case {
    std::string auth;
    const char* want;
  } cases[] = {
      {"Anything " + Token("1@3"), ""},
      {"Bearer " + Token("2@3"), "NoPermission"},
      {"Bearer  " + Token("1@3"), "TokenCheckFailed"},
      {Token("1@3"), "TokenCheckFailed"},
      {"Bearer " + Token("1@3", -5), "TokenCheckFailed"},
  };
  OffsetClock clock(SystemClock(), std::chrono::milliseconds(0));
  // A gate without a function allows every account, which leaves only the token checks to decide.
  AccountGate everyone;
  auto refusal = [&](const std::string& auth) {
    return Refusal([&] {
      UploadAuthFilter(CtxFor(Req("127.0.0.1:1", {{"Authorization", auth}}), ""), constant::Role::kAdmin, clock, everyone);
    });
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.auth), c.want) << c.auth;
  // Expiry is the given clock's: the testing offset moves past a live token.
  const std::string live = "Bearer " + Token("1@3");
  // The token lives for one hour, so moving the clock two hours on expires it without waiting.
  clock.SetOffset(std::chrono::hours(2));
  EXPECT_EQ(refusal(live), "TokenCheckFailed");
}

TEST_F(MiddlewareTest, WalletCallbackSignature) {
  // The clock is fixed, so the window's edges can be tested to the second. FakeClock takes
  // milliseconds, while timestamps in the headers are in seconds.
  const int64_t now = 1700000000;
  FakeClock clock(now * 1000);
  CallbackVerifier v(clock);
  WalletCredentials creds{"app-1", "s3cret"};
  auto call = [&](int64_t ts, std::string nonce, std::string app = "app-1", std::string sig = "") {
    std::string ts_text = std::to_string(ts);
    // Signs with the right secret for whatever application id is given, so the "app-2" case fails
    // because of the id alone.
    if (sig.empty()) sig = encrypt::Md5Encrypt(app + ts_text + nonce + creds.secret_key);
    HttpRequest r = Req("127.0.0.1:1", {{"Authorization", sig}, {"W-Nonce", nonce}, {"W-Timestamp", ts_text},
                                        {"W-Appid", app}});
    return Refusal([&] { v.Verify(r, creds); });
  };
  // Each call uses its own nonce, so the replay check can't interfere with the window cases: 300
  // seconds old still passes, 301 old or ahead doesn't.
  EXPECT_EQ(call(now - 300, "1"), "");
  EXPECT_EQ(call(now - 301, "2"), "Expired");
  EXPECT_EQ(call(now + 301, "3"), "Expired");
  EXPECT_EQ(call(now + 10, "4"), "");
  EXPECT_EQ(call(now, "5", "app-2"), "SignatureWrong");
  EXPECT_EQ(call(now, "6", "app-1", std::string(32, 'a')), "SignatureWrong");
  // The first use passes and is recorded, so the identical second call is refused although its
  // signature is correct.
  EXPECT_EQ(call(now, "7"), "");
  EXPECT_EQ(call(now, "7"), "SignatureWrong");  // replay
  EXPECT_EQ(call(now, "8"), "");          // a fresh nonce in the same second

  HttpRequest missing = Req("127.0.0.1:1", {{"Authorization", "x"}, {"W-Nonce", "1"}, {"W-Timestamp", "1"}});
  // The missing W-Appid is reported although the timestamp "1" is long out of the window, so
  // presence is checked first.
  EXPECT_EQ(Refusal([&] { v.Verify(missing, creds); }), "HeaderMissing");
  HttpRequest bad_ts = Req("127.0.0.1:1", {{"Authorization", "x"}, {"W-Nonce", "1"}, {"W-Timestamp", "12a"},
                                           {"W-Appid", "app-1"}});
  // The bad number is reported before the signature "x" is looked at, with the parser's own text
  // since this error has no name.
  EXPECT_EQ(Refusal([&] { v.Verify(bad_ts, creds); }), "strconv.ParseInt: parsing \"12a\": invalid syntax");
  // Headers and timestamp are fine here, so the refusal comes from the blank credentials, which
  // can't match any callback.
  EXPECT_EQ(Refusal([&] { v.Verify(Req("127.0.0.1:1", {{"Authorization", "x"}, {"W-Nonce", "9"},
                                                      {"W-Timestamp", std::to_string(now)}, {"W-Appid", "a"}}),
                                   WalletCredentials{}); }),
            "SignatureWrong");
}

}  // namespace
}  // namespace qv::server::middleware
