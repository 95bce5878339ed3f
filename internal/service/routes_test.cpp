// Every registered route of both listeners, run through the chain the server builds for it on an
// I/O thread (blocking refused): refusals are answered there, everything that may block (the
// account look-up, the service) is deferred to the worker pool.
#include "internal/service/routes.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "internal/biz/graph/content.h"
#include "internal/biz/graph/edge.h"
#include "internal/biz/graph/money.h"
#include "internal/biz/graph/plans.h"
#include "internal/biz/graph/rules.h"
#include "internal/biz/graph/sites.h"
#include "internal/biz/aggr/site_messenger.h"
#include "internal/repo/site_repo.h"
#include "internal/biz/testing/accounts.h"
#include "internal/data/db/testing.h"
#include "internal/server/http/server.h"
#include "internal/server/middleware/access_list.h"
#include "internal/server/middleware/filters.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/token/token.h"

namespace qv::service {
namespace {

namespace mw = server::middleware;
using server::http::Handlers;

// SetUp installs this as the process's signing key and TokenOf signs with it. The two must agree,
// or the tokens would fail on their signature and the role checks would not be reached.
constexpr char kKey[] = "routes-test-signing-key";

// The messenger is never reached here: every chain stops before the service or is deferred.
struct NoBroker : mq::MQProducer {
  void Publish(std::string_view, std::string_view) override {}
  void Start() override {}
  void Stop() override {}
};

// Stands in for the flow source BuildBilling takes. It answers every query with no rows, so the
// billing routes can be registered without a traffic store.
class NoTraffic final : public aggr::FlowSource {
 public:
  std::vector<aggr::FlowSubdomain> BillFlowTotal(const Context&, int64_t, int64_t, snowflake::SFID,
                                                 snowflake::SFID) override {
    return {};
  }
};

// Builds the whole object graph over a migrated temporary SQLite database and fills both route
// tables through the same two functions as the service. Inline then plays one request through one
// route's chain, and the tests compare the text it returns.
class RegisteredRoutesTest : public ::testing::Test {
 protected:
  // The build order follows the dependencies, and some parts refer to each other, so they are
  // built in two steps. Edge, plans, DNS and rules come first because sites need them; BuildRules,
  // BuildPlanBinding, BuildDnsUsecase and BuildEdgeLifecycle run once sites exist.
  void SetUp() override {
    token::SetSigningKey(kKey);
    mw::SetTrustedProxies({"127.0.0.1", "::1"});
    // The access list is static state shared by the process, so it is emptied before and after
    // each test. A list left by another test would turn the expected answers into address
    // refusals.
    mw::AccessList::Set({});
    tmp_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = tmp_->OpenMigrated();
    graph_ = std::make_unique<biz::testing::AccountGraph>(*data_, "Init-Admin-9");
    edge_ = graph::BuildEdge(*data_, graph_->own_clock, conf::Bootstrap{}, producer_, *graph_->accounts);
    content_ = graph::BuildContent(*data_, *graph_->accounts);
    money_ = graph::BuildMoney(*data_, graph_->own_clock, *graph_->settings, *graph_->accounts, bus_);
    plans_ = graph::BuildPlans(*data_, graph_->own_clock, *edge_, bus_);
    dns_ = graph::BuildDns(*data_, producer_);
    rules_ = graph::BuildRuleStores(*data_);
    // The ns_lookup given here returns an empty list, so the graph's name-server look-ups do not
    // depend on a real resolver.
    sites_ = graph::BuildSites(*data_, conf::Bootstrap{}, *graph_->settings, *dns_, aggr::NewSiteMessenger(*edge_->ats),
                               *edge_->nodes, *edge_->regions, *edge_->assigned_domains,
                               {.plans = plans_->binder.get(), .site_plans = plans_->site_plan_factory.get(), .rules = rules_->Source(), .ns_lookup = [](std::string_view) {
                                  return std::vector<std::string>{};
                                }});
    graph::BuildRules(*rules_, *data_, *sites_);
    graph::BuildPlanBinding(*plans_, *graph_->accounts, *edge_, *money_, *sites_, graph_->own_clock);
    graph::BuildDnsUsecase(*dns_, *sites_, conf::DNS{});
    graph::BuildEdgeLifecycle(*edge_, *data_, graph_->own_clock, conf::Bootstrap{}, *dns_, *sites_, *plans_, *content_);
    billing_ = graph::BuildBilling(*data_, graph_->own_clock, *graph_->accounts, *money_, *plans_, *sites_, *dns_,
                                   {.mode = "debug", .flow = std::make_unique<NoTraffic>()});
    conf::Bootstrap bc;
    bc.security.data_key = std::string(64, 'a');
    // The process id keeps test processes running side by side from sharing one CA directory.
    // TearDown removes the directory with everything in it.
    cert_dir_ = std::filesystem::temp_directory_path() / ("qv-routes-ca-" + std::to_string(::getpid()));
    bc.cert.self_cert_ca = (cert_dir_ / "ca").string();
    bc.cert.self_cert_database = (cert_dir_ / "ca.db").string();
    certs_ = graph::BuildCerts(*data_, graph_->own_clock, bc, *graph_->settings, *dns_, *sites_, *edge_);
    // The references and the first two pointers are filled by position, so this list must keep the
    // order of the Domains members. Statistics, rules and catalogue are set by name further down.
    Domains d{*graph_->accounts, *graph_->settings, *edge_, graph_->own_clock, *content_, *money_, *plans_, *dns_,
              *sites_, billing_.get(), certs_.get()};
    statistics_ = graph::BuildStatistics(conf::Bigdata{}, *graph_->accounts, *edge_, *dns_, *sites_);
    d.statistics = statistics_.get();
    d.rules = rules_.get();
    catalogue_ = graph::BuildCatalogue(*data_, graph_->own_clock, *edge_->node_factory);
    d.catalogue = catalogue_.get();
    // Registration comes last because the optional route groups depend on pointers in d. One still
    // null here would leave its group out and break the route counts checked below.
    RegisterAdminRoutes(admin_, d);
    RegisterUserRoutes(user_, d);
  }
  void TearDown() override {
    mw::AccessList::Set({});
    std::filesystem::remove_all(cert_dir_);
  }

  // What the route's chain does with a request from `peer` carrying `bearer` (empty: none), with
  // blocking refused: "deferred", or the refusal's "code message".
  std::string Inline(const Handlers& h, const api::common::BoundRoute& route, const std::string& peer,
                     const std::string& bearer) {
    // The path is the route's own pattern and the body stays empty. That is enough, since the
    // chain is expected to stop before a service reads its input.
    auto req = std::make_shared<api::common::HttpRequest>();
    req->method = route.method;
    req->path = route.path;
    req->target = route.path;
    req->remote_addr = peer;
    if (route.method != "GET") req->headers.emplace_back("Content-Type", "application/json");
    if (!bearer.empty()) req->headers.emplace_back("Authorization", "Bearer " + bearer);
    std::any msg = route.decode(*req);
    // The chain is built for the route's own listener. A node secret is configured, but no request
    // made here carries one, so a route guarded by it must refuse.
    auto chain = server::http::RouteChain(server::http::RouteFilters(h.side(), route, {.node_secret = "node-secret", .accounts = &accounts_}), route);
    Context ctx = mw::WithHttpRequest(Context::Background(), req).WithValue(mw::kOperationKey, route.operation);
    // Blocking is refused from here until the function returns. Decoding and building the chain
    // are already done, so only the chain itself runs under the I/O thread's rule.
    mw::NoBlockingScope io_thread;
    try {
      chain(ctx, msg);
      // No expectation accepts "ran", so a chain that reaches its end without blocking fails the
      // test.
      return "ran";
    } catch (const mw::WouldBlock&) {
      return "deferred";
    } catch (const Error& e) {
      // Code and message are joined by a space, as in "401 no permission", so one comparison
      // checks both.
      return std::to_string(e.code()) + " " + e.message();
    }
  }

  // The token's subject is "role@user", so user 77 gives a text ending in "@77". The time is 600
  // seconds ahead, turned into milliseconds: a clock at 1000 gives (1000 + 600) * 1000 = 1600000.
  static std::string TokenOf(constant::Role role, int user) {
    return token::Signer(kKey).GenToken(std::to_string(static_cast<int>(role)) + "@" + std::to_string(user),
                                        (SystemClock().NowUnix() + 600) * 1000);
  }

  // Members are destroyed in reverse order, so the database and the data layer must stay above the
  // graphs that refer to them. The same holds for producer_, bus_ and graph_, which owns the
  // shared clock.
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<biz::testing::AccountGraph> graph_;
  NoBroker producer_;
  std::unique_ptr<graph::Edge> edge_;
  std::unique_ptr<graph::Content> content_;
  eventbus::EventBus bus_;
  std::unique_ptr<graph::Money> money_;
  std::unique_ptr<graph::Plans> plans_;
  std::unique_ptr<graph::Dns> dns_;
  std::unique_ptr<graph::Rules> rules_;
  std::unique_ptr<graph::Sites> sites_;
  std::unique_ptr<graph::Billing> billing_;
  std::filesystem::path cert_dir_;
  std::unique_ptr<graph::Certs> certs_;
  std::unique_ptr<graph::Statistics> statistics_;
  std::unique_ptr<graph::Catalogue> catalogue_;
  Handlers admin_{Handlers::Side::kAdmin};
  Handlers user_{Handlers::Side::kUser};
  std::atomic<int> lookups_{0};
  // Accepts every account and counts the calls. A count of zero after a run shows that no look-up
  // was carried out inline.
  mw::AccountGate accounts_{[this](const Context&, snowflake::SFID) {
    ++lookups_;
    return true;
  }};
};

// Works on the tables alone and sends no request. It pins which operations go without a token or
// skip the access list, so a change to a route's guards shows up as a changed set.
TEST_F(RegisteredRoutesTest, TokenAndAccessListRulesOfTheTables) {
  std::set<std::string> tokenless, listless;
  for (const Handlers* h : {&admin_, &user_}) {
    // The matcher answers true when the operation needs a token, so the tokenless set collects
    // those for which it is false.
    auto needs_token = mw::NewWhiteListMatcher(h->Routes());
    for (const auto& r : h->Routes()) {
      if (!needs_token(r.operation)) tokenless.insert(r.operation);
      if (mw::RouterWhiteListExempt(h->Routes(), r.operation)) listless.insert(r.operation);
      // Only the node-facing site routes carry the node secret.
      EXPECT_EQ(r.guards.node_secret, r.path.starts_with("/api/v1/site/ats")) << r.operation;
    }
  }
  // Both listeners feed one set, so the two Login operations are told apart by their full service
  // names. A new route open without a token fails here until it is added on purpose.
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
  // Exact totals catch a route added or dropped even when its guards are ordinary. Update them
  // together with the route tables.
  EXPECT_EQ(admin_.Routes().size(), 166u);
  EXPECT_EQ(user_.Routes().size(), 109u);
  std::set<std::string> plain;
  for (const auto& p : admin_.PlainRoutes()) plain.insert(p.path);
  EXPECT_EQ(plain, (std::set<std::string>{"/api/v1/init/default", "/api/v1/version/upload", "/api/v1/wallet/notify"}));
}

// Sends three requests to each route from a loopback address: with a valid token, without one, and
// with the other listener's role. A route that needs no token must give the same answer to all
// three.
TEST_F(RegisteredRoutesTest, EveryChainOnAnIOThread) {
  auto needs_token = [](const api::common::BoundRoute& r) { return r.guards.token == api::common::Token::kListener; };
  for (const Handlers* h : {&admin_, &user_}) {
    const bool admin = h->side() == Handlers::Side::kAdmin;
    const std::string tok = TokenOf(admin ? constant::Role::kAdmin : constant::Role::kCustomer, 77);
    // Signed with the right key and for the same user, so the role is the only reason left to
    // refuse it.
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
  // Every token was valid or refused by now, yet no look-up ran: the chains gave up at the point
  // of blocking instead of calling the gate.
  EXPECT_EQ(lookups_.load(), 0);

  // With an access list, the admin listener refuses other callers before anything else.
  mw::AccessList::Set({"198.51.100.7"});
  // The order of the cases is the order of the guards: the address is judged before the node
  // secret. The token is a valid admin one, so a 401 here can only come from the access list.
  for (const auto& r : admin_.Routes())
    EXPECT_EQ(Inline(admin_, r, "203.0.113.5:9", TokenOf(constant::Role::kAdmin, 77)),
              r.guards.access_list ? "401 203.0.113.5访问限制"
              : r.guards.node_secret ? "400 密钥不能为空"
                                     : "deferred")
        << r.path;
  // The same outside address passes on the customer listener, which shows that the list does not
  // apply there.
  for (const auto& r : user_.Routes())
    EXPECT_EQ(Inline(user_, r, "203.0.113.5:9", TokenOf(constant::Role::kCustomer, 77)), "deferred") << r.path;
  EXPECT_EQ(lookups_.load(), 0);
}

}  // namespace
}  // namespace qv::service
