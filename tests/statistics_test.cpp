// Traffic statistics: the analytics client against a stand-in service, and both listeners' routes.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/model/pobj/dns_record.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/repo/analytics_repo.h"
#include "internal/repo/site_repo.h"
#include "pkg/errors/error.h"
#include "support/analytics_stub.h"
#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
namespace bd = repo::analytics;
using namespace std::chrono_literals;
using support::AnalyticsStub;
using support::ExpectOutcome;
using support::Ok;

// Tests the traffic statistics at two levels. The first group calls the analytics client directly
// against a stub HTTP server, comparing the requests it records and the values decoded from its
// scripted replies. The second group starts the real service once, with its configuration pointed
// at such a stub, and goes through the admin and customer listeners. A test scripts a reply, makes
// the call, then reads back what the stub recorded, so old requests must be cleared before they
// are counted. Errors are compared as text: a thrown exception becomes its message, no exception
// an empty string.
std::string Refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The client knows the stub by URL alone, so the stub has to stay alive while calls are made; the
// tests declare it first for that reason. The suffix is glued onto the URL to try base addresses
// with trailing slashes, and the timeout is in seconds.
bd::Bigdata ClientOf(const AnalyticsStub& s, int64_t timeout = 5, std::string suffix = "") {
  return bd::Bigdata(conf::Bigdata{s.url() + suffix, timeout});
}

// Serves the calls where neither a deadline nor cancellation is under test; the timeout test
// derives its own contexts instead.
const Context kCtx = Context::Background();

// ---------------------------------------------------------------------------------------------
// The client

TEST(AnalyticsClient, AdminCallsPostTheirRecordsToTheirPaths) {
  AnalyticsStub s;
  // One default reply has to suit calls that return numbers, lists and records. JSON null decodes
  // for all of them, so a failure below points at the request and not at the reply.
  s.SetDefault({200, "null", {}});
  auto c = ClientOf(s);
  // Window 100 to 200, site 42 and a host. The ranking command adds page 3 with size 20, which
  // must show up as p_page and p_size.
  const bd::ASiteCmd site{{100, 200}, {42, "a.shop.example"}};
  const bd::ARankCommonCmd rank{{100, 200}, {42, "a.shop.example"}, {3, 20}};
  // The call is stored as a lambda so that it runs inside the loop, after the recorded requests
  // are cleared, and not while the table is being built.
  struct Case {
    std::string path;
    std::function<void()> call;
    std::string body;
  };
  // Bodies are compared as raw text, so key order and value types count too: the times go out as
  // numbers, while site id 42 goes out as the string "42".
  const std::string site_body = R"({"startTm":100,"endTm":200,"siteId":"42","rawSite":"a.shop.example"})";
  const std::string rank_body =
      R"({"startTm":100,"endTm":200,"siteId":"42","rawSite":"a.shop.example","p_page":3,"p_size":20})";
  // The lambdas capture the client and the commands by reference, so those must outlive the table.
  // Note how empty filters differ: an empty node list is written as null, whereas site 0 and an
  // empty host drop their keys altogether.
  const std::vector<Case> cases = {
      {"/manage/info/sites", [&] { c.ASites(kCtx, {100, 200}); }, R"({"startTm":100,"endTm":200})"},
      {"/manage/info/summary", [&] { c.ASiteSummary(kCtx, site); }, site_body},
      {"/manage/flow/info", [&] { c.AFlowInfo(kCtx, site); }, site_body},
      {"/manage/flow/bandwidth", [&] { c.AFlowBandwidth(kCtx, site); }, site_body},
      {"/manage/flow/numbers", [&] { c.AFlowNumbers(kCtx, site); }, site_body},
      {"/manage/flow/ips", [&] { c.AFlowIPs(kCtx, site); }, site_body},
      {"/manage/flow/hitRate", [&] { c.AFlowHitRate(kCtx, site); }, site_body},
      {"/manage/flow/regionFlow", [&] { c.ARegionFlow(kCtx, site); }, site_body},
      {"/manage/flow/regionCount", [&] { c.ARegionCount(kCtx, site); }, site_body},
      {"/manage/waf/count", [&] { c.AWafCount(kCtx, site); }, site_body},
      {"/manage/waf/region", [&] { c.AWafRegion(kCtx, site); }, site_body},
      {"/manage/waf/code", [&] { c.AWafCode(kCtx, site); }, site_body},
      {"/manage/property/flow", [&] { c.APropertyFlow(kCtx, site); }, site_body},
      {"/manage/property/content", [&] { c.APropertyContent(kCtx, site); }, site_body},
      {"/manage/dns/count", [&] { c.ADNSCount(kCtx, site); }, site_body},
      {"/manage/rank/urlFlow", [&] { c.ARankUrlFlow(kCtx, rank); }, rank_body},
      {"/manage/rank/urlCount", [&] { c.ARankUrlCount(kCtx, rank); }, rank_body},
      {"/manage/rank/rawSite", [&] { c.ARankRawSite(kCtx, rank); }, rank_body},
      {"/manage/rank/uaDeviceFlow", [&] { c.ARankUaDeviceFlow(kCtx, rank); }, rank_body},
      {"/manage/rank/uaDeviceCount", [&] { c.ARankUaDeviceCount(kCtx, rank); }, rank_body},
      {"/manage/rank/uaSysFlow", [&] { c.ARankUaSysFlow(kCtx, rank); }, rank_body},
      {"/manage/rank/uaSysCount", [&] { c.ARankUaSysCount(kCtx, rank); }, rank_body},
      {"/manage/rank/uaBrowserFlow", [&] { c.ARankUaBrowserFlow(kCtx, rank); }, rank_body},
      {"/manage/rank/uaBrowserCount", [&] { c.ARankUaBrowserCount(kCtx, rank); }, rank_body},
      {"/manage/rank/referFlow", [&] { c.ARankReferFlow(kCtx, rank); }, rank_body},
      {"/manage/rank/referCount", [&] { c.ARankReferCount(kCtx, rank); }, rank_body},
      {"/analysis/nodes/metric", [&] { c.ANodeMetric(kCtx, {{100, 200}, {"7", "8"}}); },
       R"({"startTm":100,"endTm":200,"nodes":["7","8"]})"},
      {"/analysis/nodes", [&] { c.ANodeList(kCtx, {{100, 200}, {}, 1, 10}); },
       R"({"startTm":100,"endTm":200,"nodes":null,"p_page":1,"p_size":10})"},
      // Site 0 and no host leave both keys out.
      {"/manage/flow/info", [&] { c.AFlowInfo(kCtx, {{100, 100}, {}}); }, R"({"startTm":100,"endTm":100})"},
  };
  for (const auto& k : cases) {
    // Without this, the requests of earlier rows would still be counted and the check for exactly
    // one request would fail from the second row on.
    s.ClearRequests();
    ASSERT_NO_THROW(k.call()) << k.path;
    auto seen = s.Requests();
    // Has to be an ASSERT: the lines below index the first element, which does not exist if the
    // call sent nothing.
    ASSERT_EQ(seen.size(), 1u) << k.path;
    EXPECT_EQ(seen[0].method, "POST") << k.path;
    EXPECT_EQ(seen[0].path, k.path);
    EXPECT_EQ(seen[0].body, k.body) << k.path;
    EXPECT_EQ(seen[0].content_type, "application/json") << k.path;
  }

  // The node summary is the one GET, with its window in the query.
  s.ClearRequests();
  c.ANodesSummary(kCtx, {100, 200});
  auto seen = s.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/analysis/nodes/summary");
  // The query uses the keys start and end, not the startTm and endTm of the JSON bodies.
  EXPECT_EQ(seen[0].query, "start=100&end=200");
  EXPECT_EQ(seen[0].body, "");
}

// The commands here all carry user 5, but calls that share a /manage path with the admin side must
// leave it out of the body. The /user and /bill paths must send it, as a string.
TEST(AnalyticsClient, CustomerCallsSendTheUserOnlyWhereTheWireHasIt) {
  AnalyticsStub s;
  s.SetDefault({200, "null", {}});
  // Were the slashes kept, the first recorded path would be "///user/flow/numbers" and the path
  // comparison below would fail.
  auto c = ClientOf(s, 5, "//");  // trailing slashes of the base URL are dropped
  const bd::UserCommonCmd u{{100, 200}, 5, 42, "www.shop.example"};
  // Zero paging is a value, not an absence: both p_page and p_size must still be sent as 0.
  const bd::URankCommonCmd r{u, {0, 0}};
  const std::string user_body = R"({"startTm":100,"endTm":200,"userId":"5","siteId":"42","rawSite":"www.shop.example"})";
  struct Case {
    std::string path;
    std::function<void()> call;
    std::string body;
  };
  // The month total is called with site 0 and must send "siteId":"0", unlike the admin calls,
  // where site 0 removes the key.
  const std::vector<Case> cases = {
      {"/user/flow/numbers", [&] { c.UFlowNumbers(kCtx, u); }, user_body},
      {"/user/flow/bandwidth", [&] { c.UFlowBandwidth(kCtx, u); }, user_body},
      {"/user/flow/ips", [&] { c.UFlowIPs(kCtx, u); }, user_body},
      {"/user/flow/regionCount", [&] { c.UFlowRegionCount(kCtx, u); }, user_body},
      {"/user/waf/menace", [&] { c.UWafMenace(kCtx, u); }, user_body},
      {"/user/waf/regionApp", [&] { c.UWafRegionApp(kCtx, u); }, user_body},
      {"/user/waf/info", [&] { c.UWafInfo(kCtx, u); }, user_body},
      {"/user/property/info", [&] { c.UPropertyInfo(kCtx, u); }, user_body},
      {"/user/info/site", [&] { c.UInfoSite(kCtx, u); }, user_body},
      {"/user/info/total", [&] { c.UInfoTotal(kCtx, {{100, 200}, 5}); }, R"({"startTm":100,"endTm":200,"userId":"5"})"},
      {"/user/info/region", [&] { c.UInfoRegion(kCtx, {{100, 200}, 5}); }, R"({"startTm":100,"endTm":200,"userId":"5"})"},
      {"/user/flow/monthTotal", [&] { c.UFlowMonthTotal(kCtx, {5, 0}); }, R"({"userId":"5","siteId":"0"})"},
      // The site-level twins: no user id on the wire.
      {"/manage/dns/count", [&] { c.UDNSCount(kCtx, u); },
       R"({"startTm":100,"endTm":200,"siteId":"42","rawSite":"www.shop.example"})"},
      {"/manage/rank/referCount", [&] { c.URankReferCount(kCtx, r); },
       R"({"startTm":100,"endTm":200,"siteId":"42","rawSite":"www.shop.example","p_page":0,"p_size":0})"},
      {"/manage/rank/uaBrowserCount", [&] { c.URankUaBrowserCount(kCtx, r); },
       R"({"startTm":100,"endTm":200,"siteId":"42","rawSite":"www.shop.example","p_page":0,"p_size":0})"},
      {"/bill/flow/total", [&] { c.BillFlowTotal(kCtx, {100, 200, 5, 42}); },
       R"({"startTm":100,"endTm":200,"userId":"5","siteId":"42"})"},
  };
  for (const auto& k : cases) {
    s.ClearRequests();
    ASSERT_NO_THROW(k.call()) << k.path;
    auto seen = s.Requests();
    ASSERT_EQ(seen.size(), 1u) << k.path;
    EXPECT_EQ(seen[0].path, k.path);
    EXPECT_EQ(seen[0].body, k.body) << k.path;
  }
}

// The stub would answer a stray request with success, so a missing check shows up twice: as an
// empty refusal text here and as a recorded request after the loop.
TEST(AnalyticsClient, ChecksRefuseBeforeAnythingIsSent) {
  AnalyticsStub s;
  s.SetDefault({200, "null", {}});
  auto c = ClientOf(s);
  struct Case {
    std::function<void()> call;
    std::string want;
  };
  // The rows also fix the order of the checks. With start and end both 0 the start is reported
  // first; {5, 0} reports a missing end, not a wrong order; and the node id is reported before an
  // equally bad window. Negative user and site ids count as missing, and the DNS count insists on
  // a user id even though it never sends one.
  const std::vector<Case> cases = {
      {[&] { c.AFlowInfo(kCtx, {{0, 0}, {}}); }, "startTm is required"},
      {[&] { c.AFlowInfo(kCtx, {{5, 0}, {}}); }, "endTm is required"},
      {[&] { c.AFlowInfo(kCtx, {{5, 4}, {}}); }, "endTm must be greater than startTm"},
      {[&] { c.ANodeMetric(kCtx, {{0, 0}, {}}); }, "node id is required"},
      {[&] { c.ANodesSummary(kCtx, {0, 5}); }, "start or end time is required"},
      {[&] { c.ANodesSummary(kCtx, {6, 5}); }, "start must be greater than end"},
      {[&] { c.UFlowNumbers(kCtx, {{1, 2}, -1, 42, ""}); }, "user id is required"},
      {[&] { c.UFlowNumbers(kCtx, {{1, 2}, 5, 0, ""}); }, "site id is required"},
      {[&] { c.UFlowNumbers(kCtx, {{0, 2}, 5, 1, ""}); }, "startTm is required"},
      {[&] { c.URankUrlFlow(kCtx, {{{1, 2}, 5, -3, ""}, {}}); }, "site id is required"},
      {[&] { c.UDNSCount(kCtx, {{1, 2}, 0, 3, ""}); }, "user id is required"},
      {[&] { c.UInfoTotal(kCtx, {{1, 2}, 0}); }, "user id is required"},
      {[&] { c.UInfoRegion(kCtx, {{2, 1}, 5}); }, "endTm must be greater than startTm"},
      {[&] { c.UFlowMonthTotal(kCtx, {0, 5}); }, "user id is required"},
  };
  for (const auto& k : cases) EXPECT_EQ(Refusal(k.call), k.want);
  // Checked once after the whole table, so a request sent by any of the refused calls makes it
  // fail.
  EXPECT_TRUE(s.Requests().empty());
  // Negative times and an equal window pass.
  EXPECT_NO_THROW(c.AFlowInfo(kCtx, {{-5, -5}, {}}));
}

TEST(AnalyticsClient, RepliesDecodeAsSentAndBadOnesFail) {
  AnalyticsStub s;
  auto c = ClientOf(s);
  const bd::ASiteCmd site{{1, 2}, {}};

  // The first entry has a key the client doesn't know, which must be skipped; the second has just
  // a time, so its rates must fall back to zero.
  s.Answer("/manage/flow/hitRate", R"([{"time":7,"requestHit":0.25,"trafficHit":1e-3,"extra":"x"},{"time":8}])");
  auto hr = c.AFlowHitRate(kCtx, site);
  ASSERT_EQ(hr.size(), 2u);
  EXPECT_EQ(hr[0].time, 7);
  EXPECT_EQ(hr[0].requestHit, 0.25f);
  // Exact equality works because the field is a float: 1e-3 has to be rounded to the same float as
  // the constant. A double holding 0.001 would compare unequal.
  EXPECT_EQ(hr[0].trafficHit, 1e-3f);
  EXPECT_EQ(hr[1].requestHit, 0.0f);
  // This endpoint answers with a bare number instead of an object or a list.
  s.Answer("/manage/info/sites", "17");
  EXPECT_EQ(c.ASites(kCtx, {1, 2}), 17);
  // A null body stands for an empty list, not for a decoding error.
  s.Answer("/manage/flow/info", "null");
  EXPECT_TRUE(c.AFlowInfo(kCtx, site).empty());
  // 9007199254740993 is 2^53 + 1, which a double can't hold. Decoding through one would give
  // 9007199254740992, so the comparison proves that byte counts stay integers all the way.
  s.Answer("/bill/flow/total", R"([{"rawSite":"www.shop.example","bytes":9007199254740993}])");
  auto flow = c.BillFlowTotal(kCtx, {1, 2, 3, 4});
  ASSERT_EQ(flow.size(), 1u);
  EXPECT_EQ(flow[0].bytes, 9007199254740993);

  struct Case {
    std::string path;
    AnalyticsStub::Reply reply;
    std::function<void()> call;
    std::string want;
  };
  const bd::ARankCommonCmd rank{{1, 2}, {}, {}};
  // Two kinds of failure are kept apart. A bad status or an empty body means the data could not be
  // fetched; a body that arrives but has the wrong syntax, shape or type means it could not be
  // parsed. The page 2147483648 is one above the 32-bit signed maximum and must be refused, not
  // wrapped. The node summary words its errors differently and names its path.
  const std::vector<Case> cases = {
      {"/manage/flow/info", {500, R"({"err":"down"})", {}}, [&] { c.AFlowInfo(kCtx, site); }, "获取数据失败"},
      {"/manage/flow/info", {200, "", {}}, [&] { c.AFlowInfo(kCtx, site); }, "获取数据失败"},
      {"/manage/flow/info", {200, "{not json", {}}, [&] { c.AFlowInfo(kCtx, site); }, "解析数据失败"},
      {"/manage/flow/info", {200, R"({"time":1})", {}}, [&] { c.AFlowInfo(kCtx, site); }, "解析数据失败"},
      {"/manage/flow/info", {200, R"([{"time":"1"}])", {}}, [&] { c.AFlowInfo(kCtx, site); }, "解析数据失败"},
      {"/manage/rank/urlFlow", {200, R"({"page":2147483648})", {}}, [&] { c.ARankUrlFlow(kCtx, rank); },
       "解析数据失败"},
      {"/analysis/nodes/summary", {503, "busy", {}}, [&] { c.ANodesSummary(kCtx, {1, 2}); },
       "access /analysis/nodes/summary err: 请求数据失败"},
      {"/analysis/nodes/summary", {200, "", {}}, [&] { c.ANodesSummary(kCtx, {1, 2}); },
       "access /analysis/nodes/summary err: empty response"},
  };
  for (const auto& k : cases) {
    // Several rows share a path, so the reply has to be set right before its own call.
    s.Script(k.path, k.reply);
    EXPECT_EQ(Refusal(k.call), k.want) << k.path << " " << k.reply.status << " " << k.reply.body;
  }
  s.Answer("/analysis/nodes/summary", "[1]");
  // "[1]" is valid JSON but not the object this call expects. Matching at position 0 tests the
  // prefix alone, since the rest of the message comes from the decoder and is not fixed here.
  EXPECT_EQ(Refusal([&] { c.ANodesSummary(kCtx, {1, 2}); }).rfind("unmarshal response err: ", 0), 0u);

  // No service at all.
  bd::Bigdata none(conf::Bigdata{});
  // An empty configuration must not crash or be reported specially; the caller sees the same
  // message as for a failed fetch.
  EXPECT_EQ(Refusal([&] { none.AFlowInfo(kCtx, site); }), "获取数据失败");
}

TEST(AnalyticsClient, EveryCallEndsByTheTimeoutOrTheRequestDeadline) {
  AnalyticsStub s;
  // The 30 s delay is far longer than the limits tried below, so a call that returns early was
  // ended by its limit and not by the reply.
  s.Script("/manage/flow/info", {200, "[]", 30s});
  const bd::ASiteCmd site{{1, 2}, {}};

  // The configured limit (1 s) ends a slow reply. A call that waited for the reply would take its
  // 30 s; the bounds are a third of that.
  auto limited = ClientOf(s, 1);
  // The steady clock is used because a change of the system time during the test can't distort the
  // measured span.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Refusal([&] { limited.AFlowInfo(kCtx, site); }), "获取数据失败");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  // A limit of 0 still ends at the request's deadline.
  auto unlimited = ClientOf(s, 0);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Refusal([&] { unlimited.AFlowInfo(Context::Background().WithTimeout(500ms), site); }), "获取数据失败");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  // A cancelled request sends nothing.
  s.ClearRequests();
  auto cancelled = Context::Background().WithCancel();
  // Cancelled before the call starts. This client has no limit of its own, so if the cancellation
  // were overlooked, the call would reach the stub and wait for its slow reply.
  cancelled.Cancel();
  EXPECT_EQ(Refusal([&] { unlimited.AFlowInfo(cancelled, site); }), "获取数据失败");
  EXPECT_TRUE(s.RequestsTo("/manage/flow/info").empty());
}

// ---------------------------------------------------------------------------------------------
// Both listeners against the stand-in

constexpr int64_t kRegion = 8801, kNodeA = 8811, kNodeB = 8812, kGoneRegion = 8802;

// One service process, one stub and one database handle are shared by all the tests here through
// static members. The rows are created once and several tests depend on their exact number and
// order, for instance the origin count of 4, so a test must not add or remove customers, sites,
// nodes or zone records.
class Statistics : public ::testing::Test {
 protected:
  // The order matters: the stub must exist before its URL is written to the configuration, the
  // configuration must be written before the service starts, and the customers must exist before
  // their sites. A failed ASSERT merely leaves this function, with the later pointers still null;
  // the per-test set-up and the tear-down both allow for that.
  static void SetUpTestSuite() {
    stub_ = new AnalyticsStub();
    app_ = new support::App();
    // Point the service at the stand-in.
    const auto path = app_->svc().WorkDir() / "configs/config.yaml";
    std::stringstream in;
    in << std::ifstream(path).rdbuf();
    std::string yaml = in.str();
    // Must match the text that the test harness writes, character for character. If the harness
    // changes that line, the lookup fails and prints the YAML, so the tests don't go on against an
    // address with no service behind it.
    const std::string from = R"(bigdata: {base_url: "http://127.0.0.1:1", timeout: 2})";
    const auto at = yaml.find(from);
    ASSERT_NE(at, std::string::npos) << yaml;
    // Doubled braces are how fmt writes literal ones. The base URL ends in a slash on purpose, so
    // the running service must also drop it before adding a path.
    yaml.replace(at, from.size(), fmt::format(R"(bigdata: {{base_url: "{}/", timeout: 5}})", stub_->url()));
    app_->svc().WriteFile("configs/config.yaml", yaml);
    ASSERT_TRUE(app_->Start());
    // Needed before the next lines, because customers are created through this session.
    admin_ = new support::Client(app_->AdminSession());
    alice_id_ = CreateCustomer("alice");
    bob_id_ = CreateCustomer("bob");
    // The passwords have to follow the pattern used when the customers are created: the name plus
    // "-pass-1".
    alice_ = new support::Client(app_->CustomerSession("alice", "alice-pass-1"));
    bob_ = new support::Client(app_->CustomerSession("bob", "bob-pass-1"));

    // Takes over ownership from the smart pointer; the suite's tear-down deletes the handle. It
    // gives the tests direct access to the database of the running service.
    db_ = app_->OpenDb().release();
    // The counter lives in the lambda and yields 6000000001, 6000000002 and so on. Rising ids make
    // sorting by id the same as insertion order, which the origin list test relies on.
    db_->SetIdGenerator([n = int64_t{6000000000}]() mutable { return ++n; });
    auto ctx = Context::Background();
    pobj::Region region{.ID = kRegion, .Name = "east", .Domain = "region.example",
                        .Cname = "eastabcdef.region.example", .Timeout = 10};
    db_->DB(ctx).Insert(region);
    // Two addresses in one comma-separated string and an empty private address: the node list must
    // turn them into a two-element list and a list holding one empty string.
    pobj::Node a{.ID = kNodeA, .RegionID = kRegion, .Name = "edge-a", .PublicIP = "198.51.100.1,198.51.100.2",
                 .PrivateIP = ""};
    db_->DB(ctx).Insert(a);
    // Refers to a region for which no row is inserted, so the node list has to report region id
    // "0" with an empty name instead of failing or dropping the node.
    pobj::Node b{.ID = kNodeB, .RegionID = kGoneRegion, .Name = "edge-b", .PublicIP = "198.51.100.3",
                 .PrivateIP = "10.0.0.3"};
    db_->DB(ctx).Insert(b);
    shop_ = AddSite("shop.example", alice_id_);
    other_ = AddSite("other.example", bob_id_);
    // Three records for alice's site and one for bob's. All four count as origins in the item
    // count, but the TXT record has no place in the origin list, which therefore holds three.
    for (auto [site, type, name, content] :
         {std::tuple{shop_, "A", "@", "203.0.113.1"}, std::tuple{shop_, "CNAME", "www", "origin.shop.example"},
          std::tuple{shop_, "TXT", "txt", "v=1"}, std::tuple{other_, "AAAA", "api", "2001:db8::1"}})
    {
      pobj::DNSRecordOrigin rec{.SiteID = site, .Type = type, .Name = name, .Content = content, .TTL = 600};
      db_->DB(ctx).Insert(rec);
    }
  }
  // Also runs after a set-up that stopped half-way, which is harmless because deleting null does
  // nothing. The sessions and the database handle go before the service, and the stub goes last
  // because the service is configured to call it. A running service must also stop with status 0.
  static void TearDownTestSuite() {
    delete alice_;
    delete bob_;
    delete admin_;
    delete db_;
    if (app_ && app_->svc().Running()) {
      EXPECT_EQ(app_->Stop(), 0);
    }
    delete app_;
    delete stub_;
  }
  // A failed ASSERT in the suite's set-up does not stop the tests from running, so they are
  // skipped here before they can use null pointers. Clearing removes the recorded requests but not
  // the scripted replies; a test should therefore set the answers it depends on.
  void SetUp() override {
    if (!app_ || !app_->svc().Running()) GTEST_SKIP() << "service did not start";
    stub_->ClearRequests();
  }

  // Goes through the admin API, so the admin session must already exist. The reply carries the id
  // as a JSON string, which is why it is read as text and then converted.
  static int64_t CreateCustomer(const std::string& name) {
    auto d = Ok(admin_->Post("/api/v1/user/create", {{"name", name},
                                                      {"password", name + "-pass-1"},
                                                      {"role", 2},
                                                      {"email", name + "@mail.example"}}));
    return std::stoll(std::string(d.at("id").as_string()));
  }
  // Writes through the repository straight into the database and not through a route. The owner
  // must be the id of a customer created earlier, because the origin list looks up the owner's
  // name.
  static int64_t AddSite(const std::string& domain, int64_t owner) {
    auto sites = repo::NewSiteRepo(*db_);
    auto s = sites->Create(Context::Background(), cmd::SiteCreateCmd{.Domain = domain,
                                                                      .PlanID = 1,
                                                                      .PlanType = 1,
                                                                      .AssignedDomainCname = "x" + domain,
                                                                      .AssignedDomainID = 1,
                                                                      .UserID = owner,
                                                                      .RegionID = kRegion,
                                                                      .RegionCname = "eastabcdef.region.example"});
    return s.ID;
  }
  // The reply's data, which must succeed.
  static json::value Data(const support::Reply& r) {
    auto e = support::Read(r);
    // An EXPECT, since gtest's ASSERT can't be used in a function that returns a value. After a
    // failure the caller goes on and compares whatever data the reply had.
    EXPECT_EQ(e.code, support::kSuccess) << e.msg;
    return e.data;
  }

  static inline AnalyticsStub* stub_ = nullptr;
  static inline support::App* app_ = nullptr;
  static inline support::Client* admin_ = nullptr;
  static inline support::Client* alice_ = nullptr;
  static inline support::Client* bob_ = nullptr;
  static inline data::Data* db_ = nullptr;
  static inline int64_t alice_id_ = 0, bob_id_ = 0, shop_ = 0, other_ = 0;
};

TEST_F(Statistics, AdminRoutesCopyTheServiceFiguresUnderTheirOwnKeys) {
  // Pairs what the analytics service says with what the route must answer, so a row pins the
  // renaming of the keys, such as buyTraffic becoming billing_traffic, together with the values.
  struct Case {
    std::string route;  // after /api/v1/statistic/
    std::string path;   // at the analytics service
    std::string reply;
    std::string want;  // the envelope's data
  };
  const std::vector<Case> cases = {
      {"site/summary", "/manage/info/summary",
       R"({"totalBytes":1,"totalRequests":2,"hitRate":0.1,"topSpeed":3,"rawSites":4,"menaces":5})",
       R"({"total_bytes":1,"total_requests":2,"hit_rate":0.1,"top_speed":3,"raw_sites":4,"menaces":5})"},
      {"site/traffic", "/manage/flow/info",
       R"([{"time":1,"clientTraffic":2,"buyTraffic":3,"hitTraffic":4,"originTraffic":5}])",
       R"({"list":[{"time":1,"client_traffic":2,"billing_traffic":3,"hit_traffic":4,"origin_traffic":5}]})"},
      {"site/bandwidth", "/manage/flow/bandwidth", R"([{"time":1,"buyTraffic":3,"hitTraffic":4,"originTraffic":5}])",
       R"({"list":[{"time":1,"billing_bandwidth":3,"hit_bandwidth":4,"origin_bandwidth":5}]})"},
      {"site/request_count", "/manage/flow/numbers", R"([{"time":1,"requests":9,"hits":8}])",
       R"({"list":[{"time":1,"Requests":9,"Hits":8}]})"},
      {"site/ip_count", "/manage/flow/ips", R"({"maxIp":12,"times":[{"time":1,"ips":3}]})",
       R"({"peakVal":12,"list":[{"time":1,"count":3}]})"},
      {"site/hit_rate", "/manage/flow/hitRate", R"([{"time":1,"requestHit":0.3,"trafficHit":0.7}])",
       R"({"list":[{"time":1,"request_hit_rate":0.3,"traffic_hit_rate":0.7}]})"},
      {"site/user_region/traffic", "/manage/flow/regionFlow", R"([{"metric":"CN","value":1,"total":2}])",
       R"({"list":[{"region":"CN","value":1,"total":2}]})"},
      {"site/user_region/count", "/manage/flow/regionCount", R"([{"metric":"US","value":1,"total":2}])",
       R"({"list":[{"region":"US","value":1,"total":2}]})"},
      {"site/waf_count", "/manage/waf/count", R"([{"time":1,"value":6}])", R"({"list":[{"time":1,"value":6}]})"},
      {"site/region", "/manage/waf/region", R"([{"metric":"DE","value":1,"total":2}])",
       R"({"list":[{"region":"DE","value":1,"total":2}]})"},
      {"site/code", "/manage/waf/code", R"([{"metric":"403","value":1,"total":2}])",
       R"({"list":[{"code":"403","value":1,"total":2}]})"},
      {"site/bandwidth_save", "/manage/property/flow", R"([{"metric":"saved","value":1,"total":2}])",
       R"({"list":[{"data":"saved","value":1,"total":2}]})"},
      {"site/content_type", "/manage/property/content", R"([{"metric":"text/html","value":1,"total":2}])",
       R"({"list":[{"content_type":"text/html","value":1,"total":2}]})"},
      {"site/dns_code", "/manage/dns/count", R"([{"time":1,"hitCount":4,"noCount":2}])",
       R"({"list":[{"time":1,"hit_count":4,"miss_count":2}]})"},
      // An empty answer is a null list.
      {"site/traffic", "/manage/flow/info", "[]", R"({"list":null})"},
      {"node/summary", "/analysis/nodes/summary", R"({"nodes":3,"metrics":[{"time":1,"up":2,"down":3}]})",
       R"({"nodes":3,"list":[{"time":1,"up":2,"down":3}]})"},
  };
  for (const auto& k : cases) {
    stub_->Answer(k.path, k.reply);
    auto got = Data(admin_->Get("/api/v1/statistic/" + k.route + "?start_time=100&end_time=200"));
    // The expected text is parsed and written again so that both sides format numbers like 0.1
    // alike; key order is still compared. Rates need care: trafficHit is a float in the client,
    // and simply widening 0.7 to a double would give about 0.69999998808 and fail here.
    EXPECT_EQ(json::serialize(got), json::serialize(json::parse(k.want))) << k.route;
  }
  // Reading with at() makes the test fail with an exception, not undefined behaviour, if the
  // summary was never requested.
  EXPECT_EQ(stub_->RequestsTo("/analysis/nodes/summary").at(0).query, "start=100&end=200");

  // The filters reach the service unchanged; a site id that is no number is no filter.
  stub_->Answer("/manage/flow/info", "[]");
  // Camel-case parameter names are accepted next to the snake-case ones used above, the unknown x
  // is ignored, and a window with equal ends is passed on.
  Data(admin_->Get("/api/v1/statistic/site/traffic?startTime=100&endTime=100&siteId=42&rawSite=a.shop.example&x=1"));
  EXPECT_EQ(stub_->LastBody("/manage/flow/info"),
            R"({"startTm":100,"endTm":100,"siteId":"42","rawSite":"a.shop.example"})");
  Data(admin_->Get("/api/v1/statistic/site/traffic?start_time=100&end_time=200&site_id=abc"));
  EXPECT_EQ(stub_->LastBody("/manage/flow/info"), R"({"startTm":100,"endTm":200})");
}

TEST_F(Statistics, RankingsReportTheServiceTotalsWhateverThePageHolds) {
  // Pairs the last part of the route, which the admin and customer listeners share, with the path
  // that both must ask for at the analytics service.
  const std::vector<std::pair<std::string, std::string>> ranks = {
      {"url_traffic", "/manage/rank/urlFlow"},          {"url_request_count", "/manage/rank/urlCount"},
      {"top_domain", "/manage/rank/rawSite"},           {"ua/device_flow", "/manage/rank/uaDeviceFlow"},
      {"ua/device_count", "/manage/rank/uaDeviceCount"}, {"ua/sys_flow", "/manage/rank/uaSysFlow"},
      {"ua/sys_count", "/manage/rank/uaSysCount"},      {"ua/browser_flow", "/manage/rank/uaBrowserFlow"},
      {"ua/browser_count", "/manage/rank/uaBrowserCount"}, {"top_referer_traffic", "/manage/rank/referFlow"},
      {"top_referer_request_count", "/manage/rank/referCount"},
  };
  // The path itself is used as the metric, so a route that asks the wrong endpoint returns a
  // visibly wrong name. All replies are set before any route is called for the same reason.
  for (const auto& [route, path] : ranks)
    stub_->Answer(path, fmt::format(R"({{"page":2,"totalPage":9,"size":5,"totalCnt":44,"list":[{{"metric":"{}","value":1,"total":2}}]}})", path));
  for (const auto& [route, path] : ranks) {
    // The reply claims size 5 and 44 entries although it holds one and the admin asks for a page
    // size of 1. The expected page_size 5 and current_count 44 show that the service's own figures
    // are passed on, not recomputed.
    const std::string want = fmt::format(
        R"({{"list":[{{"metric":"{}","value":1,"total":2}}],"page":2,"total_page":9,"page_size":5,"current_count":44}})",
        path);
    auto got = Data(admin_->Get("/api/v1/statistic/site/rank/" + route +
                                "?start_time=100&end_time=200&page_num=2&pageSize=1"));
    EXPECT_EQ(json::serialize(got), want) << route;
    EXPECT_EQ(stub_->LastBody(path), R"({"startTm":100,"endTm":200,"p_page":2,"p_size":1})") << route;
    // The customer's twin asks the same path for the caller's site.
    got = Data(alice_->Get(fmt::format("/api/v1/statistic/site/rank/{}?start_time=100&end_time=200&site_id={}",
                                       route, shop_)));
    EXPECT_EQ(json::serialize(got), want) << route;
    // Without paging parameters the customer's request sends zeros. It names the site but not the
    // user, so ownership has to be settled before this request goes out.
    EXPECT_EQ(stub_->LastBody(path),
              fmt::format(R"({{"startTm":100,"endTm":200,"siteId":"{}","p_page":0,"p_size":0}})", shop_))
        << route;
  }
  // An empty page still carries the totals.
  stub_->Answer("/manage/rank/urlFlow", R"({"page":1,"totalPage":0,"size":5,"totalCnt":0,"list":[]})");
  auto got = Data(admin_->Get("/api/v1/statistic/site/rank/url_traffic?start_time=1&end_time=2"));
  // An empty list comes out as null, but the four paging figures must still be present, zeros
  // included.
  EXPECT_EQ(json::serialize(got), R"({"list":null,"page":1,"total_page":0,"page_size":5,"current_count":0})");
}

TEST_F(Statistics, AdminRefusals) {
  // With a usable answer in place, a request that slips past a check would succeed visibly instead
  // of failing for some other reason.
  stub_->Answer("/manage/flow/info", "[]");
  const support::Client anonymous = admin_->Anonymous();
  // The binding runs before the token check.
  ExpectOutcome(anonymous.Get("/api/v1/statistic/site/traffic?start_time=abc&end_time=2"), 6400,
                "解析请求失败: 请检测参数是否正确");
  ExpectOutcome(anonymous.Get("/api/v1/statistic/item_count?start_time=abc"), 6400,
                "解析请求失败: 请检测参数是否正确");
  struct Case {
    std::string target;
    int64_t code;
    std::string what;
  };
  // The code tells who refused: 6400 for parameters the listener itself rejects, 6500 for errors
  // raised by the analytics client. A repeated start_time is rejected, not resolved to one of its
  // values, and page_size 2147483648 is one past the 32-bit signed maximum.
  const std::vector<Case> cases = {
      {"site/traffic?start_time=1&start_time=2&end_time=3", 6400, "解析请求失败: 请检测参数是否正确"},
      {"site/rank/url_traffic?start_time=1&end_time=2&page_size=2147483648", 6400,
       "解析请求失败: 请检测参数是否正确"},
      {"site/traffic?start_time=5&end_time=4", 6500, "endTm must be greater than startTm"},
      {"site/traffic?start_time=5", 6500, "endTm is required"},
      {"site/summary?end_time=5", 6500, "startTm is required"},
      {"node/detail?start_time=1&end_time=2", 6500, "node id is required"},
      {"node/summary?start_time=3&end_time=2", 6500, "start must be greater than end"},
      {"origin_sites?order=up", 6400, "非法的排序方式"},
      {"origin_sites?sort=nope", 6400, "非法的排序字段"},
  };
  for (const auto& k : cases) ExpectOutcome(admin_->Get("/api/v1/statistic/" + k.target), k.code, k.what);

  // The analytics service failing.
  stub_->Script("/manage/waf/count", {500, "boom", {}});
  ExpectOutcome(admin_->Get("/api/v1/statistic/site/waf_count?start_time=1&end_time=2"), 6500, "获取数据失败");
  // An object where a list is expected: the fetch works but decoding fails, so the message differs
  // from the one for status 500 above.
  stub_->Answer("/manage/waf/count", "{}");
  ExpectOutcome(admin_->Get("/api/v1/statistic/site/waf_count?start_time=1&end_time=2"), 6500, "解析数据失败");
  // A customer's token opens no admin route.
  stub_->ClearRequests();
  // Presents alice's valid token on the admin port. The refusal arrives with HTTP status 200 and
  // is visible only in the envelope's code, so a check of the status alone would miss it. Nothing
  // may reach the analytics service either.
  auto r = support::Read(
      support::Client(app_->AdminPort(), alice_->token()).Get("/api/v1/statistic/site/traffic?start_time=1&end_time=2"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.code, support::kSuccess);
  EXPECT_TRUE(stub_->Requests().empty());
}

// Sites and nodes are counted by the analytics service, origins from the database: three records
// of shop.example plus one of other.example make 4.
TEST_F(Statistics, ItemCountRunsThreeCounters) {
  stub_->Answer("/manage/info/sites", "12");
  stub_->Answer("/analysis/nodes/summary", R"({"nodes":4,"metrics":null})");
  auto got = Data(admin_->Get("/api/v1/statistic/item_count?start_time=100&end_time=200"));
  // Zone records of every type count.
  EXPECT_EQ(json::serialize(got), R"({"site":12,"node":4,"origin":4})");
  EXPECT_EQ(stub_->LastBody("/manage/info/sites"), R"({"startTm":100,"endTm":200})");

  // A start of 0 makes both the site and the node counter fail. Which of the two errors is
  // reported is left open, so either message is accepted.
  auto e = support::Read(admin_->Get("/api/v1/statistic/item_count?start_time=0&end_time=200"));
  EXPECT_EQ(e.code, 6500);
  EXPECT_TRUE(e.msg == "获取站点数失败: startTm is required" ||
              e.msg == "获取节点数失败: start or end time is required")
      << e.msg;
  // The site counter still answers here, so the error can only come from the node counter: its own
  // prefix followed by the client's unchanged message.
  stub_->Script("/analysis/nodes/summary", {500, "", {}});
  ExpectOutcome(admin_->Get("/api/v1/statistic/item_count?start_time=100&end_time=200"), 6500,
                "获取节点数失败: access /analysis/nodes/summary err: 请求数据失败");
}

// The analytics service supplies ids, the database the names, addresses and regions. The three ids
// cover a complete node, a node whose region is missing, and an id that is no number; all three
// must stay in the list, in the order received.
TEST_F(Statistics, NodeListIsCompletedFromTheDatabase) {
  stub_->Answer("/analysis/nodes", fmt::format(R"({{"size":3,"page":1,"totalPage":1,"totalCnt":3,
      "list":[{{"nodeId":"{}"}},{{"nodeId":"{}"}},{{"nodeId":"nope"}}]}})", kNodeA, kNodeB));
  auto got = Data(admin_->Get(fmt::format("/api/v1/statistic/node/list?start_time=1&end_time=2&page_num=1&page_size=3&region_id={}", kRegion)));
  // For the unknown id the address lists hold one empty string and are not empty, just like the
  // private address of the first node.
  const std::string want = fmt::format(
      R"({{"size":3,"page":1,"total_page":1,"total_cnt":3,"list":[)"
      R"({{"node_id":"{}","node_name":"edge-a","public_ip":["198.51.100.1","198.51.100.2"],"private_ip":[""],"region":{{"id":"{}","name":"east"}}}},)"
      R"({{"node_id":"{}","node_name":"edge-b","public_ip":["198.51.100.3"],"private_ip":["10.0.0.3"],"region":{{"id":"0","name":""}}}},)"
      R"({{"node_id":"nope","node_name":"","public_ip":[""],"private_ip":[""],"region":{{"id":"0","name":""}}}}]}})",
      kNodeA, kRegion, kNodeB);
  EXPECT_EQ(json::serialize(got), want);
  // The region's live nodes were asked for.
  EXPECT_EQ(stub_->LastBody("/analysis/nodes"),
            fmt::format(R"({{"startTm":1,"endTm":2,"nodes":["{}"],"p_page":1,"p_size":3}})", kNodeA));
  // A node id wins over the region; a region id that is no number asks with no node.
  Data(admin_->Get(fmt::format("/api/v1/statistic/node/list?start_time=1&end_time=2&node_id=n-9&region_id={}", kRegion)));
  EXPECT_EQ(stub_->LastBody("/analysis/nodes"), R"({"startTm":1,"endTm":2,"nodes":["n-9"],"p_page":0,"p_size":0})");
  Data(admin_->Get("/api/v1/statistic/node/list?start_time=1&end_time=2&region_id=abc"));
  EXPECT_EQ(stub_->LastBody("/analysis/nodes"), R"({"startTm":1,"endTm":2,"nodes":null,"p_page":0,"p_size":0})");

  // The six speed figures all differ, and the averages come before the minimums here but after
  // them in the expected answer, so a mix-up of fields can't go unnoticed.
  stub_->Answer("/analysis/nodes/metric",
                R"({"upMax":1,"upAver":2,"upMin":3,"downMax":4,"downAver":5,"downMin":6,"metrics":[{"time":1,"up":1,"down":2,"cpu":0.5,"memory":0.25,"cached":1.5,"cacheRead":2,"cacheWrite":3,"connection":7}]})");
  got = Data(admin_->Get("/api/v1/statistic/node/detail?start_time=1&end_time=2&node_id=n-1"));
  EXPECT_EQ(json::serialize(got), json::serialize(json::parse(
            R"({"up_max":1,"up_min":3,"up_avg":2,"down_max":4,"down_min":6,"down_avg":5,"metrics":[{"time":1,"up":1,"down":2,"cpu":0.5,"memory":0.25,"cache":1.5,"cache_read":2,"cache_write":3,"connection":7}]})")));
  EXPECT_EQ(stub_->LastBody("/analysis/nodes/metric"), R"({"startTm":1,"endTm":2,"nodes":["n-1"]})");
}

TEST_F(Statistics, OriginListNamesOwnersAndHosts) {
  auto got = Data(admin_->Get("/api/v1/statistic/origin_sites?sort=id&order=asc"));
  EXPECT_EQ(json::serialize(got),
            R"({"list":[{"user_name":"alice","site":"shop.example","origin":"203.0.113.1"},)"
            R"({"user_name":"alice","site":"www.shop.example","origin":"origin.shop.example"},)"
            R"({"user_name":"bob","site":"api.other.example","origin":"2001:db8::1"}],"total":3})");
  // The user name is matched in part: "bo" finds bob.
  got = Data(admin_->Get("/api/v1/statistic/origin_sites?user_name=bo&limit=5"));
  EXPECT_EQ(json::serialize(got), R"({"list":[{"user_name":"bob","site":"api.other.example","origin":"2001:db8::1"}],"total":1})");
  // Page of one, starting at the second of two matching records. The total must remain 2, because
  // it counts the matches and not the rows on the page.
  got = Data(admin_->Get(fmt::format("/api/v1/statistic/origin_sites?site_id={}&limit=1&offset=1&order=asc", shop_)));
  EXPECT_EQ(json::serialize(got),
            R"({"list":[{"user_name":"alice","site":"www.shop.example","origin":"origin.shop.example"}],"total":2})");
  // Nothing on the page, no matching customer, or a site the customer does not own: data null.
  for (const std::string& q : std::vector<std::string>{"offset=10", "user_name=nobody", "user_name=bob&site_id=" + std::to_string(shop_)})
    EXPECT_TRUE(Data(admin_->Get("/api/v1/statistic/origin_sites?" + q)).is_null()) << q;
}

TEST_F(Statistics, CustomerRoutesAskForTheCallersOwnFigures) {
  struct Case {
    std::string route;
    std::string path;
    std::string reply;
    std::string want;
    // False for the DNS count, which goes to a /manage path whose body has no user id.
    bool sends_user = true;
  };
  // Several replies leave fields out on purpose: missing numbers must appear as 0 and missing
  // lists as null. The DNS count keeps the key noCount here, while the admin route calls the same
  // figure miss_count.
  const std::vector<Case> cases = {
      {"flow/numbers", "/user/flow/numbers",
       R"({"totalSummary":1,"hitSummary":2,"originSummary":3,"list":[{"time":1,"hitTraffic":4,"originTraffic":5}]})",
       R"({"total_summary":1,"hit_summary":2,"origin_summary":3,"list":[{"time":1,"hit_traffic":4,"origin_traffic":5}]})"},
      {"flow/bandwidth", "/user/flow/bandwidth", R"({"list":[]})",
       R"({"total_summary":0,"hit_summary":0,"origin_summary":0,"list":null})"},
      {"flow/ips", "/user/flow/ips", R"([{"time":1,"ips":2}])", R"({"list":[{"time":1,"ips":2}]})"},
      {"flow/region_count", "/user/flow/regionCount", R"([{"metric":"CN","value":2}])",
       R"({"list":[{"metric":"CN","value":2}]})"},
      {"waf/menace", "/user/waf/menace", R"({"wafNum":3,"wafRegion":"CN","wafType":"xss"})",
       R"({"waf_num":3,"waf_region":"CN","waf_type":"xss"})"},
      {"waf/region_app", "/user/waf/regionApp", R"({"regionList":[{"metric":"CN","value":1}],"appList":null})",
       R"({"region_list":[{"metric":"CN","value":1}],"app_list":null})"},
      {"waf/info", "/user/waf/info", R"({"preventNum":8,"sslList":[{"metric":"tls","value":1,"total":2}]})",
       R"({"prevent_num":8,"ssl_list":[{"metric":"tls","value":1,"total":2}],"type_list":null})"},
      {"property/info", "/user/property/info", R"({"totalSummary":1,"list":[{"metric":"img","value":1,"total":2}]})",
       R"({"total_summary":1,"hit_summary":0,"origin_summary":0,"list":[{"metric":"img","value":1,"total":2}]})"},
      {"dns/count", "/manage/dns/count", R"([{"time":1,"hitCount":4,"noCount":2}])",
       R"({"list":[{"time":1,"hit_count":4,"noCount":2}]})", false},
      {"site/info", "/user/info/site",
       R"({"totalIps":1,"ipList":[{"time":1,"value":2}],"hitRate":0.5,"byteList":[]})",
       R"({"total_ips":1,"ip_list":[{"time":1,"value":2}],"total_requests":0,"request_list":null,"hit_rate":0.5,"hit_rate_list":null,"total_bytes":0,"byte_list":null,"total_hit_bytes":0,"hit_byte_list":null})"},
  };
  for (const auto& k : cases) {
    stub_->Answer(k.path, k.reply);
    // Another customer's id in the query changes nothing.
    auto got = Data(alice_->Get(fmt::format("/api/v1/statistic/{}?start_time=100&end_time=200&site_id={}&user_id={}",
                                            k.route, shop_, bob_id_)));
    EXPECT_EQ(json::serialize(got), json::serialize(json::parse(k.want))) << k.route;
    const std::string body = stub_->LastBody(k.path);
    const std::string user = k.sends_user ? fmt::format(R"("userId":"{}",)", alice_id_) : "";
    // Built from the stored ids, with the user part left empty where it must not be sent.
    // Comparing the full text also shows that no rawSite key appears when no host was given.
    EXPECT_EQ(body, fmt::format(R"({{"startTm":100,"endTm":200,{}"siteId":"{}"}})", user, shop_)) << k.route;
  }

  stub_->Answer("/user/info/total", R"({"totalBytes":1,"totalRequests":2,"hitRate":0.75,"topSpeed":4})");
  // This total covers all of the customer's sites, so no site is given and none may appear in the
  // body; again bob's id in the query must be ignored.
  auto got = Data(alice_->Get(fmt::format("/api/v1/statistic/info/total?start_time=1&end_time=2&user_id={}", bob_id_)));
  EXPECT_EQ(json::serialize(got),
            json::serialize(json::parse(R"({"total_bytes":1,"total_requests":2,"hit_rate":0.75,"top_speed":4})")));
  EXPECT_EQ(stub_->LastBody("/user/info/total"), fmt::format(R"({{"startTm":1,"endTm":2,"userId":"{}"}})", alice_id_));
  stub_->Answer("/user/info/region", R"([{"region":"CN","totalBytes":1,"totalRequests":2}])");
  got = Data(alice_->Get("/api/v1/statistic/info/region?start_time=1&end_time=2"));
  EXPECT_EQ(json::serialize(got), R"({"list":[{"region":"CN","total_bytes":1,"total_requests":2}]})");

  // Month totals need no window; no site asks for site 0.
  stub_->Answer("/user/flow/monthTotal", R"({"hitTraffic":5,"sslNum":6,"wafNum":7})");
  got = Data(alice_->Get("/api/v1/statistic/flow/month_total"));
  EXPECT_EQ(json::serialize(got), R"({"hit_traffic":5,"ssl_num":6,"waf_num":7})");
  EXPECT_EQ(stub_->LastBody("/user/flow/monthTotal"), fmt::format(R"({{"userId":"{}","siteId":"0"}})", alice_id_));
}

// Requires that a customer reads figures for sites they own and for hosts within those sites'
// domains, and that a refused request never gets as far as the analytics service.
TEST_F(Statistics, CustomerSiteAndHostRules) {
  // An empty object decodes to zeros, so permitted requests succeed without any figures being
  // prepared.
  stub_->Answer("/user/flow/numbers", "{}");
  const std::string base = "/api/v1/statistic/flow/numbers?start_time=100&end_time=200";
  struct Case {
    const support::Client* who;
    std::string query;
    int64_t code;
    std::string what;  // empty: success
  };
  const std::string shop = std::to_string(shop_);
  // An absent, non-numeric or negative site id counts as missing. The twenty-digit id is beyond
  // the 64-bit range yet must be reported as a site that does not exist. A host must equal the
  // domain or end in a dot plus the domain, ignoring case: xshop.example ends in shop.example but
  // lacks the dot, and shop.example.evil merely begins with it.
  const std::vector<Case> cases = {
      {alice_, "", 6500, "site id is required"},
      {alice_, "&site_id=abc", 6500, "site id is required"},
      {alice_, "&site_id=-5", 6500, "site id is required"},
      {alice_, "&site_id=999999", 6400, "站点不存在"},
      {alice_, "&site_id=99999999999999999999", 6400, "站点不存在"},
      {bob_, "&site_id=" + shop, 6400, "操作权限不足"},
      // A host of another domain would read someone else's traffic.
      {alice_, "&site_id=" + shop + "&raw_site=www.other.example", 6400, "操作权限不足"},
      {alice_, "&site_id=" + shop + "&raw_site=shop.example.evil", 6400, "操作权限不足"},
      {alice_, "&site_id=" + shop + "&raw_site=xshop.example", 6400, "操作权限不足"},
      {alice_, "&site_id=" + shop + "&raw_site=www.shop.example", support::kSuccess, ""},
      {alice_, "&site_id=" + shop + "&raw_site=*.shop.example", support::kSuccess, ""},
      {alice_, "&site_id=" + shop + "&raw_site=SHOP.example", support::kSuccess, ""},
  };
  for (const auto& k : cases) {
    // Cleared per row, so that a permitted row can demand exactly one request and a refused row
    // none.
    stub_->ClearRequests();
    auto r = k.who->Get(base + k.query);
    if (k.what.empty()) {
      Data(r);
      EXPECT_EQ(stub_->Requests().size(), 1u) << k.query;
    } else {
      ExpectOutcome(r, k.code, k.what);
      EXPECT_TRUE(stub_->Requests().empty()) << k.query;
    }
  }
  // The window is checked by the client after the site rule; equal ends pass.
  ExpectOutcome(alice_->Get(fmt::format("/api/v1/statistic/flow/numbers?start_time=5&end_time=4&site_id={}", shop)),
                6500, "endTm must be greater than startTm");
  Data(alice_->Get(fmt::format("/api/v1/statistic/flow/numbers?start_time=5&end_time=5&site_id={}", shop)));
  // The binding answers before the token is looked at.
  ExpectOutcome(alice_->Anonymous().Get("/api/v1/statistic/flow/numbers?start_time=abc"), 6400,
                "解析请求失败: 请检测参数是否正确");
}

}  // namespace
}  // namespace qv
