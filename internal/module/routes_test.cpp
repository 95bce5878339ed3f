// Every registered route of both listeners, run through the chain the server builds for it on an
// I/O thread (blocking refused): refusals are answered there, everything that may block (the
// account look-up, the service) is deferred to the worker pool.
#include "internal/module/module.h"
#include "internal/module/testing/harness.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "internal/biz/aggr/bill_run.h"
#include "internal/seed/testing.h"
#include "internal/server/http/server.h"
#include "internal/server/middleware/access_list.h"
#include "internal/server/middleware/filters.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/token/token.h"

namespace qv::module {
namespace {

namespace mw = server::middleware;
using server::http::Handlers;

constexpr char kKey[] = "routes-test-signing-key";

class NoTraffic final : public aggr::FlowSource {
 public:
  std::vector<aggr::FlowSubdomain> BillFlowTotal(const Context&, int64_t, int64_t, snowflake::SFID,
                                                 snowflake::SFID) override {
    return {};
  }
};

class RegisteredRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token::SetSigningKey(kKey);
    mw::SetTrustedProxies({"127.0.0.1", "::1"});
    mw::AccessList::Set({});
    tmp_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = tmp_->OpenMigrated();
    cert_dir_ = std::filesystem::temp_directory_path() / ("qv-routes-ca-" + std::to_string(::getpid()));
    module::Peers peers = module::testing::TestPeers();
    peers.traffic = [] { return std::make_unique<NoTraffic>(); };
    modules_ = std::make_unique<module::testing::Harness>(
        *data_, clock_, std::vector<std::string>{}, module::testing::TestConfig("Init-Admin-9", cert_dir_.string()),
        std::move(peers));
  }
  void TearDown() override {
    mw::AccessList::Set({});
    std::filesystem::remove_all(cert_dir_);
  }

  // What the route's chain does with a request from `peer` carrying `bearer` (empty: none), with
  // blocking refused: "deferred", or the refusal's "code message".
  std::string Inline(const Handlers& h, const api::common::BoundRoute& route, const std::string& peer,
                     const std::string& bearer) {
    auto req = std::make_shared<api::common::HttpRequest>();
    req->method = route.method;
    req->path = route.path;
    req->target = route.path;
    req->remote_addr = peer;
    if (route.method != "GET") req->headers.emplace_back("Content-Type", "application/json");
    if (!bearer.empty()) req->headers.emplace_back("Authorization", "Bearer " + bearer);
    std::any msg = route.decode(*req);
    auto chain = server::http::RouteChain(server::http::RouteFilters(h.side(), route, {.node_secret = "node-secret", .accounts = &accounts_}), route);
    Context ctx = mw::WithHttpRequest(Context::Background(), req).WithValue(mw::kOperationKey, route.operation);
    mw::NoBlockingScope io_thread;
    try {
      chain(ctx, msg);
      return "ran";
    } catch (const mw::WouldBlock&) {
      return "deferred";
    } catch (const Error& e) {
      return std::to_string(e.code()) + " " + e.message();
    }
  }

  static std::string TokenOf(constant::Role role, int user) {
    return token::Signer(kKey).GenToken(std::to_string(static_cast<int>(role)) + "@" + std::to_string(user),
                                        (SystemClock().NowUnix() + 600) * 1000);
  }

  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  FakeClock clock_{SystemClock().NowUnixMilli()};
  std::filesystem::path cert_dir_;
  std::unique_ptr<module::testing::Harness> modules_;
  const Handlers& admin() const { return *modules_->admin; }
  const Handlers& user() const { return *modules_->user; }
  std::atomic<int> lookups_{0};
  mw::AccountGate accounts_{[this](const Context&, snowflake::SFID) {
    ++lookups_;
    return true;
  }};
};

TEST_F(RegisteredRoutesTest, TokenAndAccessListRulesOfTheTables) {
  std::set<std::string> tokenless, listless;
  for (const Handlers* h : {&admin(), &user()}) {
    auto needs_token = mw::NewWhiteListMatcher(h->Routes());
    for (const auto& r : h->Routes()) {
      if (!needs_token(r.operation)) tokenless.insert(r.operation);
      if (mw::RouterWhiteListExempt(h->Routes(), r.operation)) listless.insert(r.operation);
      // Only the node-facing site routes carry the node secret.
      EXPECT_EQ(r.guards.node_secret, r.path.starts_with("/api/v1/site/ats")) << r.operation;
    }
  }
  EXPECT_EQ(tokenless, (std::set<std::string>{
                           "/api.admin.user.v1.UserService/Login",
                           "/api.user.user.v1.UserServer/Login",
                           "/api.user.user.v1.UserServer/SendEmail",
                           "/api.user.user.v1.UserServer/EmailVerify",
                           "/api.user.user.v1.UserServer/RegisterUser",
                           "/api.admin.node.v1.NodeService/Heartbeat",
                           "/api.admin.node.v1.NodeService/Report",
                           "/api.admin.site.v1.SiteService/GetSiteByDomain",
                           "/api.admin.site.v1.SiteService/GetSiteById",
                       }));
  // The node agents' own routes skip the console IP list.
  EXPECT_EQ(listless, (std::set<std::string>{"/api.admin.node.v1.NodeService/Heartbeat",
                                             "/api.admin.node.v1.NodeService/Report",
                                             "/api.admin.site.v1.SiteService/GetSiteByDomain",
                                             "/api.admin.site.v1.SiteService/GetSiteById"}));
  std::set<std::string> plain;
  for (const auto& p : admin().PlainRoutes()) plain.insert(p.path);
  EXPECT_EQ(plain, (std::set<std::string>{"/api/v1/init/default", "/api/v1/version/upload", "/api/v1/wallet/notify"}));
}

// What every registered route must hold, whichever module registered it.
TEST_F(RegisteredRoutesTest, EveryRouteIsWellFormed) {
  for (const Handlers* h : {&admin(), &user()}) {
    const bool admin = h->side() == Handlers::Side::kAdmin;
    SCOPED_TRACE(admin ? "admin" : "user");
    EXPECT_FALSE(h->Routes().empty());
    std::set<std::string> seen;
    for (const auto& r : h->Routes()) {
      SCOPED_TRACE(r.method + " " + r.path);
      // One handler per method and path on the listener, API and plain routes together.
      EXPECT_TRUE(seen.insert(r.method + " " + r.path).second);
      EXPECT_EQ(h->Find(r.method, r.path), &r);
      EXPECT_EQ(h->FindPlain(r.method, r.path), nullptr);
      EXPECT_TRUE(r.method == "GET" || r.method == "POST") << r.method;
      EXPECT_TRUE(r.path.starts_with("/api/v1/")) << r.path;
      // "/<package>.<Service>/<Method>"
      EXPECT_TRUE(r.operation.starts_with("/") && std::count(r.operation.begin(), r.operation.end(), '/') == 2)
          << r.operation;
      EXPECT_TRUE(r.decode && r.invoke);
      EXPECT_EQ(static_cast<bool>(r.secret), r.guards.node_secret);
      // The console access list exists on the admin listener only.
      if (!admin) EXPECT_TRUE(r.guards.access_list);
    }
    for (const auto& p : h->PlainRoutes()) {
      SCOPED_TRACE(p.method + " " + p.path);
      EXPECT_TRUE(admin) << "plain routes are the admin listener's";
      EXPECT_TRUE(seen.insert(p.method + " " + p.path).second);
      EXPECT_EQ(h->FindPlain(p.method, p.path), &p);
      EXPECT_TRUE(p.guard && p.handler) << "a plain route guards itself";
    }
  }
}

TEST_F(RegisteredRoutesTest, EveryChainOnAnIOThread) {
  auto needs_token = [](const api::common::BoundRoute& r) { return r.guards.token == api::common::Token::kListener; };
  for (const Handlers* h : {&admin(), &user()}) {
    const bool admin = h->side() == Handlers::Side::kAdmin;
    const std::string tok = TokenOf(admin ? constant::Role::kAdmin : constant::Role::kCustomer, 77);
    const std::string other = TokenOf(admin ? constant::Role::kCustomer : constant::Role::kAdmin, 77);
    for (const auto& r : h->Routes()) {
      SCOPED_TRACE(r.method + " " + r.path);
      // Past the token: a request without the node secret is refused on the spot.
      const std::string passed = r.guards.node_secret ? "400 密钥不能为空" : "deferred";
      // The account look-up of a token not cached yet waits for a worker, as does every service.
      EXPECT_EQ(Inline(*h, r, "127.0.0.1:1", tok), needs_token(r) ? "deferred" : passed);
      // Refusals need nothing that blocks.
      EXPECT_EQ(Inline(*h, r, "127.0.0.1:1", ""), needs_token(r) ? "401 JWT token is missing" : passed);
      EXPECT_EQ(Inline(*h, r, "127.0.0.1:1", other), needs_token(r) ? "401 no permission" : passed);
    }
  }
  EXPECT_EQ(lookups_.load(), 0);

  // With an access list, the admin listener refuses other callers before anything else.
  mw::AccessList::Set({"198.51.100.7"});
  for (const auto& r : admin().Routes())
    EXPECT_EQ(Inline(admin(), r, "203.0.113.5:9", TokenOf(constant::Role::kAdmin, 77)),
              r.guards.access_list ? "401 203.0.113.5访问限制"
              : r.guards.node_secret ? "400 密钥不能为空"
                                     : "deferred")
        << r.path;
  for (const auto& r : user().Routes())
    EXPECT_EQ(Inline(user(), r, "203.0.113.5:9", TokenOf(constant::Role::kCustomer, 77)), "deferred") << r.path;
  EXPECT_EQ(lookups_.load(), 0);
}

}  // namespace
}  // namespace qv::module
