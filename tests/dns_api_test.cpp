// Zone records through the DNS routes of both listeners on the real binary: proxy groups, link
// CNAMEs, the change notices read from a queue on the DNS exchange and the sub-domain pushes read
// from the nodes' queues, byte for byte. Record contents are documentation addresses; nothing
// ever contacts them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/model/pobj/dns_record.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/repo/site_repo.h"
#include "support/app.h"
#include "support/queues.h"

namespace qv {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

// Notices as sent; waits `settle` for one more after the last.
class Consumer : public support::Queues {
 public:
  using support::Queues::Queues;
  // An empty vector is how callers see that nothing arrived. A longer `settle` makes that answer
  // surer but costs its full length in every call, so the tests pass a shorter one where timing
  // itself is checked.
  std::vector<std::string> Drain(const std::string& queue, std::chrono::milliseconds settle = 800ms) {
    return Texts(queue, settle);
  }
};

// The text is compared as a string, so key order and the lack of blanks count. Doubled braces are
// fmt's escape for a literal one: `Notice(1, "A", "www", 1)` gives
// `{"Cmd":1,"Info":{"Type":"A","Name":"www","Domain":"shop.example","DataSource":1}}`. The domain
// is fixed, so it fits changes of `site_` and not those of `bare_site_`.
std::string Notice(int cmd, const std::string& type, const std::string& name, int source) {
  return fmt::format(R"({{"Cmd":{},"Info":{{"Type":"{}","Name":"{}","Domain":"shop.example","DataSource":{}}}}})", cmd,
                     type, name, source);
}
// The first two are `Cmd` values, the last two `DataSource` values. Both pairs are the plain ints
// 1 and 2, so the compiler will not notice when one is passed in the other's place.
constexpr int kSet = 1, kDel = 2, kZone = 1, kLink = 2;

// Both nodes are put in `kRegion`; `kEmptyRegion` must stay without one, because the refusal of
// proxied records on `bare_site_` rests on it.
constexpr int64_t kRegion = 7001, kEmptyRegion = 7002, kNode1 = 7101, kNode2 = 7102;
// Must match the label given to `AddSite` for `shop.example` in `SetUp`, to which
// `.cdnpool.example` is appended there.
constexpr char kCname[] = "k3j9x2ab.cdnpool.example";

class DnsApi : public support::BrokerTest {
 protected:
  // The order matters: queues are bound before the service starts, so no message is published
  // ahead of its listener; the customers exist before the sites, which need `alice_id_`; the
  // regions and nodes are in place before a test creates its first record.
  void SetUp() override {
    support::BrokerTest::SetUp();
    // A skip or fatal failure in the base `SetUp` returns from that function alone, so it has to
    // be checked here before the broker is used. `TearDown` still runs after this return, with
    // `app_` null.
    if (IsSkipped() || HasFailure()) return;
    // A random suffix gives each test its own pair of exchanges, so tests sharing a broker do not
    // read each other's messages.
    const std::string tag = std::to_string(std::random_device{}());
    mq_ = std::make_unique<Consumer>(broker().host, broker().port);
    support::ConfigParams params;
    params.dns_exchange = "qv.test.dns.s" + tag;
    params.node_exchange = "qv.test.node.s" + tag;
    // A fanout exchange ignores routing keys, so this queue gets every notice, whatever key it was
    // sent with.
    notices_ = mq_->Listen(params.dns_exchange, "fanout", "");
    // A direct exchange delivers by exact routing key, here `varnik_7101` for `kNode1`. The key
    // holds the node's id, so the rows inserted below must use the same constants.
    node1_ = mq_->Listen(params.node_exchange, "direct", fmt::format("varnik_{}", kNode1));
    node2_ = mq_->Listen(params.node_exchange, "direct", fmt::format("varnik_{}", kNode2));

    app_ = std::make_unique<support::App>(params, db().config());
    // The setting is changed in the file already written for `app_`, and before `Start`, so that
    // the service comes up with it.
    if (lan_ip_proxiable_) {
      std::ifstream in(app_->svc().WorkDir() / "configs" / "config.yaml");
      std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string off = "lan_ip_proxiable: false";
      // Stops `SetUp` if the configuration no longer spells the setting this way; `replace` at
      // `npos` would throw instead of naming the cause.
      ASSERT_NE(yaml.find(off), std::string::npos);
      yaml.replace(yaml.find(off), off.size(), "lan_ip_proxiable: true");
      app_->svc().WriteFile("configs/config.yaml", yaml);
    }
    ASSERT_TRUE(app_->Start());
    admin_ = app_->AdminSession();
    alice_id_ = CreateCustomer("alice");
    bob_id_ = CreateCustomer("bob");
    alice_ = app_->CustomerSession("alice", "alice-pass-1");
    bob_ = app_->CustomerSession("bob", "bob-pass-1");

    // A handle of the test's own on the service's database, used to insert rows directly and to
    // look at what the service stored.
    db_ = app_->OpenDb();
    // Ids made through this handle count up from 5000000001, well above the fixed region and node
    // ids. `mutable` is needed because the lambda increments its own captured counter.
    db_->SetIdGenerator([n = int64_t{5000000000}]() mutable { return ++n; });
    auto ctx = Context::Background();
    // `r1` gets the cname `r1abcdef.region.example`, the same text `AddSite` passes as
    // `RegionCname`.
    for (auto [id, name] : {std::pair{kRegion, "r1"}, std::pair{kEmptyRegion, "r2"}}) {
      pobj::Region r{.ID = id,
                     .Name = name,
                     .Domain = "region.example",
                     .Cname = std::string(name) + "abcdef.region.example",
                     .Timeout = 10};
      db_->DB(ctx).Insert(r);
    }
    // Two nodes in one region let `SubDomainPush` check that both are sent the same bytes.
    for (int64_t n : {kNode1, kNode2}) {
      pobj::Node node{.ID = n, .RegionID = kRegion, .Name = fmt::format("n{}", n), .PublicIP = "198.51.100.1"};
      db_->DB(ctx).Insert(node);
    }
    // Both sites belong to alice. Bob owns none, which is what the permission checks rely on.
    site_ = AddSite("shop.example", kRegion, "k3j9x2ab");
    bare_site_ = AddSite("bare.example", kEmptyRegion, "bare0001");
  }
  // `app_` is null if `SetUp` returned early, and not running if its start failed; neither case
  // should add a second failure here. Otherwise the service must also stop with status 0 after
  // each test.
  void TearDown() override {
    if (app_ && app_->svc().Running()) {
      EXPECT_EQ(app_->Stop(), 0) << app_->Output();
    }
  }

  // Needs `admin_` to be logged in. The password follows the pattern `<name>-pass-1`, which the
  // log-ins in `SetUp` repeat. The id comes back as a JSON string, hence the conversion.
  int64_t CreateCustomer(const std::string& name) {
    auto d = Ok(
        admin_.Post("/api/v1/user/create",
                    {{"name", name}, {"password", name + "-pass-1"}, {"role", 2}, {"email", name + "@mail.example"}}));
    return std::stoll(std::string(d.at("id").as_string()));
  }
  // Writes through the repository and not through a route, so it needs `db_` and `alice_id_` to be
  // set. The id is returned as text because request bodies and query strings carry it that way.
  std::string AddSite(const std::string& domain, int64_t region, const std::string& label) {
    auto sites = repo::NewSiteRepo(*db_);
    auto s = sites->Create(Context::Background(), cmd::SiteCreateCmd{.Domain = domain,
                                                                     .PlanID = 1,
                                                                     .PlanType = 1,
                                                                     .AssignedDomainCname = label + ".cdnpool.example",
                                                                     .AssignedDomainID = 1,
                                                                     .UserID = alice_id_,
                                                                     .RegionID = region,
                                                                     .RegionCname = "r1abcdef.region.example"});
    return std::to_string(s.ID);
  }

  // The types used in these tests are 1 A, 2 AAAA, 3 CNAME, 4 MX, 5 NS and 6 TXT; `proxy` is 1 for
  // on and 2 for off.
  json::object Record(int type, const std::string& name, const std::string& content, int proxy,
                      const std::string& site = "") const {
    // Only an empty `site` falls back to `site_`; "0" is sent as it is, which the missing-site
    // case needs.
    return {{"site_id", site.empty() ? site_ : site},
            {"type", type},
            {"name", name},
            {"content", content},
            {"ttl", 600},
            {"proxy", proxy}};
  }
  // Creates through the customer listener; the new record's id.
  std::string Create(const json::object& body) {
    auto d = Ok(alice_.Post("/api/v1/dns/create", body));
    return d.contains("ID") ? std::string(d.at("ID").as_string()) : "";
  }

  // Reads the table itself, so a stale row shows even if no route would list it. No order is
  // requested, so callers expecting several rows sort them.
  std::vector<pobj::DNSRecordLink> Links() {
    return db_->DB(Context::Background()).Find<pobj::DNSRecordLink>(Where("f_domain = ?", std::string("shop.example")));
  }
  // One entry per A record of the name, so a comparison checks the size of the group as well as
  // its state. AAAA records are left out, since they are switched separately.
  std::vector<int16_t> ProxyOf(const std::string& name) {
    std::vector<int16_t> out;
    for (const auto& r : db_->DB(Context::Background())
                             .Find<pobj::DNSRecordOrigin>(Where("f_name = ? AND f_type = ?", name, std::string("A"))))
      out.push_back(r.IsProxy);
    return out;
  }
  // The sub-domain part of the one PatchSite each node got since the last call (both nodes get
  // the same bytes); nullopt when the nodes got nothing.
  std::optional<json::value> SubDomainPush() {
    // Both queues are emptied, so a push is seen by one call only: a step that skips this call
    // leaves its push to the next. Each call waits at least the settle time of both queues.
    auto a = mq_->Drain(node1_, 500ms), b = mq_->Drain(node2_, 500ms);
    EXPECT_EQ(a, b);
    // No message at all is different from a push with an empty list, which comes back as the value
    // `{}`.
    if (a.empty()) return std::nullopt;
    EXPECT_EQ(a.size(), 1u);
    auto doc = json::parse(a.front()).as_object();
    EXPECT_EQ(doc.at("instruct"), json::value("PatchSite"));
    return doc.at("data").at("data").at("subdomain");
  }

  // Read by `SetUp`, so a derived fixture has to set it in its constructor.
  bool lan_ip_proxiable_ = false;
  std::unique_ptr<Consumer> mq_;
  std::string notices_, node1_, node2_;
  std::unique_ptr<support::App> app_;
  support::Client admin_, alice_, bob_;
  int64_t alice_id_ = 0, bob_id_ = 0;
  std::unique_ptr<data::Data> db_;
  std::string site_, bare_site_;
};

// The steps build on one another: each starts from the records the last one left, and the queues
// must be drained between them or old messages would appear in the next comparison.
TEST_P(DnsApi, ProxyGroupsLinkCnamesNoticesAndNodePushes) {
  // An unproxied A record: two zone Sets, no link, nothing to the nodes.
  Create(Record(1, "www", "192.0.2.10", 2));
  EXPECT_EQ(mq_->Drain(notices_),
            (std::vector<std::string>{Notice(kSet, "A", "www", kZone), Notice(kSet, "A", "www", kZone)}));
  EXPECT_EQ(SubDomainPush(), std::nullopt);

  // A proxied one joins the name: the whole group opens, one link CNAME, the push lists both.
  auto created = Ok(alice_.Post("/api/v1/dns/create", Record(1, " WWW ", "192.0.2.11", 1)));
  // Pins the number of fields in the reply, so one added or dropped is noticed even though not
  // each is compared below.
  EXPECT_EQ(created.size(), 8u);
  EXPECT_EQ(created.at("site_id"), json::value(site_));
  EXPECT_EQ(created.at("type"), json::value(1));
  // Sent as `" WWW "`: the name is trimmed and lower-cased, which is also what makes it join the
  // existing `www` group.
  EXPECT_EQ(created.at("name"), json::value("www"));
  EXPECT_EQ(created.at("proxy"), json::value(1));
  EXPECT_EQ(created.at("proxiable"), json::value(1));
  EXPECT_EQ(created.at("ttl"), json::value(600));
  const std::string a2(created.at("ID").as_string());
  // The first record was created with proxy 2; it was switched on by the second one joining the
  // name.
  EXPECT_EQ(ProxyOf("www"), (std::vector<int16_t>{1, 1}));
  auto links = Links();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Type, "CNAME");
  EXPECT_EQ(links[0].Name, "www");
  EXPECT_EQ(links[0].Content, kCname);
  EXPECT_EQ(links[0].TTL, 600);
  // The whole vector is compared, so the order of the notices is part of what is checked.
  EXPECT_EQ(mq_->Drain(notices_),
            (std::vector<std::string>{Notice(kDel, "A", "www", kZone), Notice(kSet, "CNAME", "www", kLink),
                                      Notice(kSet, "A", "www", kZone)}));
  auto push = SubDomainPush();
  ASSERT_TRUE(push);
  EXPECT_EQ(
      json::serialize(*push),
      R"({"data":[{"_type":"A","name":"www","value":"192.0.2.10"},{"_type":"A","name":"www","value":"192.0.2.11"}]})");

  // A proxied AAAA record of the name: no second link row.
  const std::string aaaa = Create(Record(2, "www", "2001:db8::11", 1));
  // The link belongs to the name and not to the record type, so A and AAAA share it.
  EXPECT_EQ(Links().size(), 1u);
  // Discards the notices of the AAAA creation, so that the next comparison sees those of the
  // switch alone.
  mq_->Drain(notices_);
  ASSERT_TRUE(SubDomainPush());

  // The A group switched off keeps the link: the proxied AAAA record still needs it.
  Ok(alice_.Post("/api/v1/dns/proxy/set", {{"ID", a2}, {"proxy", 2}}));
  // The request named only the second record's id, yet both A records changed: the switch works on
  // the group of that name and type.
  EXPECT_EQ(ProxyOf("www"), (std::vector<int16_t>{2, 2}));
  EXPECT_EQ(Links().size(), 1u);
  EXPECT_EQ(mq_->Drain(notices_), (std::vector<std::string>{Notice(kSet, "A", "www", kZone)}));
  push = SubDomainPush();
  ASSERT_TRUE(push);
  EXPECT_EQ(json::serialize(*push), R"({"data":[{"_type":"AAAA","name":"www","value":"2001:db8::11"}]})");

  // Deleting the last proxied record of the name takes the link; the nodes get an empty list.
  // Its notices are on the exchange when the reply comes, not held.
  Ok(admin_.Post("/api/v1/dns/delete", {{"ID", aaaa}}));
  // The wait is shorter than the usual 800 ms on purpose; notices held back for longer would be
  // missed and fail the comparison.
  EXPECT_EQ(mq_->Drain(notices_, 300ms),
            (std::vector<std::string>{Notice(kDel, "AAAA", "www", kZone), Notice(kDel, "CNAME", "www", kLink)}));
  EXPECT_TRUE(Links().empty());
  push = SubDomainPush();
  ASSERT_TRUE(push);
  // An empty list is sent without the `data` key, not as `{"data":[]}`.
  EXPECT_EQ(json::serialize(*push), "{}");

  // A TXT record's deletion is one zone Del and nothing else.
  const std::string txt = Create(Record(6, "www", "v=spf1 -all", 2));
  mq_->Drain(notices_);
  Ok(alice_.Post("/api/v1/dns/delete", {{"ID", txt}}));
  EXPECT_EQ(mq_->Drain(notices_, 300ms), (std::vector<std::string>{Notice(kDel, "TXT", "www", kZone)}));
  // The node queues were not drained after the TXT record was created, so this covers both its
  // creation and its deletion.
  EXPECT_EQ(SubDomainPush(), std::nullopt);
}

// Follows the set of links through four states: `app` after two creations, `api` and `app` after
// the rename, `app` once `api` is closed, and none after an unproxied record joins `app`.
TEST_P(DnsApi, RenamesAndClosingsKeepEachNamesLinkExactlyWhileProxied) {
  const std::string a1 = Create(Record(1, "app", "192.0.2.21", 1));
  Create(Record(1, "app", "192.0.2.22", 1));
  ASSERT_EQ(Links().size(), 1u);
  auto updated = Ok(
      alice_.Post("/api/v1/dns/update",
                  {{"filter", {{"ID", a1}}},
                   {"record", {{"type", 1}, {"name", "api"}, {"content", "192.0.2.21"}, {"ttl", 300}, {"proxy", 1}}}}));
  EXPECT_EQ(updated.at("name"), json::value("api"));
  EXPECT_EQ(updated.at("ttl"), json::value(300));
  std::vector<std::string> names;
  for (const auto& l : Links()) names.push_back(l.Name);
  // `Links` gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"api", "app"}));
  mq_->Drain(notices_);
  // Drained directly and not through `SubDomainPush`, which expects exactly one message, while
  // several changes have been made since the start.
  mq_->Drain(node1_, 200ms);
  mq_->Drain(node2_, 200ms);

  // Closing the renamed record removes its own name's link only.
  Ok(alice_.Post("/api/v1/dns/update",
                 {{"filter", {{"ID", a1}}},
                  {"record", {{"type", 1}, {"name", "api"}, {"content", "192.0.2.21"}, {"ttl", 300}, {"proxy", 2}}}}));
  ASSERT_EQ(Links().size(), 1u);
  EXPECT_EQ(Links()[0].Name, "app");
  auto push = SubDomainPush();
  ASSERT_TRUE(push);
  EXPECT_EQ(json::serialize(*push), R"({"data":[{"_type":"A","name":"app","value":"192.0.2.22"}]})");

  // An unproxied record joining a proxied group closes it: link gone, the nodes told.
  Create(Record(1, "app", "192.0.2.23", 2));
  // The mirror of the proxied record that opened the `www` group: the newest record's setting is
  // applied to the whole name, in either direction.
  EXPECT_TRUE(Links().empty());
  push = SubDomainPush();
  ASSERT_TRUE(push);
  EXPECT_EQ(json::serialize(*push), "{}");
}

// `bare_site_` lies in the region without nodes. The refusal must leave neither a record nor a
// link row behind, so both are looked up.
TEST_P(DnsApi, SiteWithoutNodesRefusesAProxiedRecordAndKeepsNothing) {
  ExpectOutcome(alice_.Post("/api/v1/dns/create", Record(1, "www", "192.0.2.30", 1, bare_site_)), 6500,
                "ErrorSiteNode");
  auto q = Ok(alice_.Get("/api/v1/dns/query?site_id=" + bare_site_));
  // An empty result is listed as null, not as an empty array.
  EXPECT_TRUE(q.at("list").is_null());
  EXPECT_EQ(q.at("total"), json::value(0));
  EXPECT_TRUE(db_->DB(Context::Background())
                  .Find<pobj::DNSRecordLink>(Where("f_domain = ?", std::string("bare.example")))
                  .empty());
  // Unproxied records need no node.
  Ok(alice_.Post("/api/v1/dns/create", Record(1, "www", "192.0.2.30", 2, bare_site_)));
}

TEST_P(DnsApi, ConcurrentChangesOfOneZoneSeeEachOther) {
  // Identical records at once: one is stored, the others are refused as existing.
  std::vector<support::Reply> same(4);
  {
    // Each thread writes to its own element of a vector that is never resized, so the references
    // stay valid; the replies are read only after the joins.
    std::vector<std::thread> ts;
    for (auto& r : same)
      ts.emplace_back([&] { r = alice_.Post("/api/v1/dns/create", Record(1, "dup", "192.0.2.50", 2)); });
    for (auto& t : ts) t.join();
  }
  // Which request wins is left to chance, so successes are counted: of the four, one must be
  // stored and three refused with the same message.
  int stored = 0;
  for (const auto& r : same) {
    if (support::Read(r).code == support::kSuccess)
      ++stored;
    else
      ExpectOutcome(r, 6500, "记录已存在");
  }
  EXPECT_EQ(stored, 1);

  // Proxied records of one name at once: every one stored, one link CNAME.
  std::vector<support::Reply> proxied(4);
  {
    std::vector<std::thread> ts;
    for (size_t i = 0; i < proxied.size(); ++i)
      ts.emplace_back([&, i] {
        proxied[i] = alice_.Post("/api/v1/dns/create", Record(1, "edge", fmt::format("192.0.2.{}", 60 + i), 1));
      });
    for (auto& t : ts) t.join();
  }
  for (const auto& r : proxied) Ok(r);
  // Four creations race to add the link of `edge`; a second row would mean that one did not see
  // another's.
  ASSERT_EQ(Links().size(), 1u);
  EXPECT_EQ(Links()[0].Name, "edge");
}

QV_ENGINE_SUITE(DnsApi);

// The rest does not depend on the engine.
class DnsApiRules : public DnsApi {};

// The requests are sent while the array is being initialised, in the order written; the loop
// afterwards only compares the replies. Each is expected to be refused, so the table leaves no
// record for the checks after it.
TEST_P(DnsApiRules, RequestChecksAndProxyRule) {
  struct Case {
    const char* what;
    support::Reply reply;
    int64_t code;
    const char* outcome;
  } cases[] = {
      {"get without ID", alice_.Get("/api/v1/dns/get"), 6500, "ID错误"},
      {"get with text ID", alice_.Get("/api/v1/dns/get?ID=abc"), 6500, "ID错误"},
      {"query order", alice_.Get("/api/v1/dns/query?site_id=" + site_ + "&order=DESC"), 6400, "ErrorOrderIllegal"},
      {"query sort", alice_.Get("/api/v1/dns/query?site_id=" + site_ + "&sort=password"), 6400, "ErrorSortIllegal"},
      {"query proxy", alice_.Get("/api/v1/dns/query?site_id=" + site_ + "&proxy=3"), 6500, "代理状态错误"},
      {"proxy/set 3", alice_.Post("/api/v1/dns/proxy/set", {{"ID", "1"}, {"proxy", 3}}), 6500, "代理状态错误"},
      {"proxy/set 0", alice_.Post("/api/v1/dns/proxy/set", {{"ID", "1"}, {"proxy", 0}}), 6500, "代理状态错误"},
      {"proxy/set no ID", alice_.Post("/api/v1/dns/proxy/set", {{"proxy", 1}}), 6500, "ID错误"},
      {"update without filter", alice_.Post("/api/v1/dns/update", {{"record", {{"name", "x"}}}}), 6500, "ID错误"},
      {"update without record", alice_.Post("/api/v1/dns/update", {{"filter", {{"ID", "1"}}}}), 6500, "解析名不能为空"},
      {"delete without ID", alice_.Post("/api/v1/dns/delete", json::object{}), 6500, "ID错误"},
      {"create without site", alice_.Post("/api/v1/dns/create", Record(1, "www", "192.0.2.1", 2, "0")), 6500,
       "站点ID不能为空"},
      {"site list without site", alice_.Get("/api/v1/dns/site_domain_list"), 6500, "站点ID错误"},
      {"proxied TXT", alice_.Post("/api/v1/dns/create", Record(6, "www", "hello", 1)), 6400,
       "ErrRecordTypeCannotProxied"},
      {"proxied private A", alice_.Post("/api/v1/dns/create", Record(1, "www", "10.1.2.3", 1)), 6400,
       "ErrLanIPCannotProxied"},
      {"proxied loopback A", alice_.Post("/api/v1/dns/create", Record(1, "www", "127.0.0.1", 1)), 6400,
       "ErrLanIPCannotProxied"},
      {"proxied link-local AAAA", alice_.Post("/api/v1/dns/create", Record(2, "www", "fe80::1", 1)), 6400,
       "ErrLanIPCannotProxied"},
      {"get of nothing", alice_.Get("/api/v1/dns/get?ID=123"), 6404, "ErrorNotFound"},
  };
  for (auto& c : cases) {
    // Adds the row's label to a failure message, which would otherwise point at the same line for
    // every row.
    SCOPED_TRACE(c.what);
    ExpectOutcome(c.reply, c.code, c.outcome);
  }
  // A private address may be stored unproxied; it is listed as not proxiable.
  Create(Record(1, "lan", "10.1.2.3", 2));
  // `la` is only part of `lan`, so this also shows that the keyword matches parts of names.
  auto q = Ok(alice_.Get("/api/v1/dns/query?site_id=" + site_ + "&keyword=la"));
  ASSERT_EQ(q.at("total"), json::value(1));
  // `proxiable` tells whether the address may be proxied, while `proxy` tells whether it is.
  EXPECT_EQ(q.at("list").at(0).at("proxiable"), json::value(0));
  q = Ok(alice_.Get("/api/v1/dns/query?site_id=" + site_ + "&keyword=zzz"));
  EXPECT_TRUE(q.at("list").is_null());
  EXPECT_EQ(q.at("total"), json::value(0));
}

// Seven records are created first, and the later totals depend on that number; adding one here
// changes them.
TEST_P(DnsApiRules, OwnersAdministratorsAndLists) {
  const std::string id = Create(Record(1, "@", "192.0.2.40", 2));
  Create(Record(1, "blog", "192.0.2.41", 2));
  Create(Record(2, "blog", "2001:db8::41", 2));
  Create(Record(3, "api", "Target.Example...", 2));
  Create(Record(1, "*", "192.0.2.42", 2));
  Create(Record(4, "mail", "mx.example", 2));
  Create(Record(6, "@", "v=spf1 -all", 2));

  // The same data on both listeners for the owner and for an administrator.
  auto mine = Ok(alice_.Get("/api/v1/dns/get?ID=" + id));
  // The two replies are compared as whole objects, so a field that differs between the listeners
  // fails the test.
  EXPECT_EQ(Ok(admin_.Get("/api/v1/dns/get?ID=" + id)), mine);
  EXPECT_EQ(mine.at("name"), json::value("@"));
  const std::string list_path = "/api/v1/dns/site_domain_list?site_id=" + site_;
  auto hosts = Ok(alice_.Get(list_path));
  // The apex `@` is shown as the bare domain, and `blog` appears once although it has an A and an
  // AAAA record. `mail` is absent: its only record is MX.
  EXPECT_EQ(json::serialize(hosts.at("domain")),
            R"(["shop.example","blog.shop.example","api.shop.example","*.shop.example"])");
  EXPECT_EQ(Ok(admin_.Get(list_path)), hosts);

  // The site's own domain as keyword means the apex.
  auto apex = Ok(alice_.Get("/api/v1/dns/query?site_id=" + site_ + "&keyword=shop.example"));
  // The two are the A and the TXT record named `@`.
  EXPECT_EQ(apex.at("total"), json::value(2));

  // Another customer: refused on the record, the site and without a site.
  ExpectOutcome(bob_.Get("/api/v1/dns/get?ID=" + id), 6400, "ErrorPermissionDenied");
  ExpectOutcome(bob_.Post("/api/v1/dns/delete", {{"ID", id}}), 6400, "ErrorPermissionDenied");
  ExpectOutcome(bob_.Post("/api/v1/dns/proxy/set", {{"ID", id}, {"proxy", 1}}), 6400, "ErrorPermissionDenied");
  ExpectOutcome(bob_.Get("/api/v1/dns/query?site_id=" + site_), 6400, "ErrorPermissionDenied");
  ExpectOutcome(bob_.Get(list_path), 6400, "ErrorPermissionDenied");
  ExpectOutcome(bob_.Get("/api/v1/dns/query"), 6400, "ErrorSiteNotExist");
  ExpectOutcome(bob_.Post("/api/v1/dns/create", Record(1, "x", "192.0.2.1", 2, "424242")), 6400, "ErrorSiteNotExist");
  ExpectOutcome(alice_.Post("/api/v1/dns/create", Record(1, "blog", "192.0.2.41", 2)), 6500, "记录已存在");
  // `mail` already holds an MX record, and a CNAME may not share its name.
  ExpectOutcome(alice_.Post("/api/v1/dns/create", Record(3, "mail", "x.example", 2)), 6500,
                "存在MX记录与CNAME记录冲突");
  Ok(alice_.Get("/api/v1/dns/get?ID=" + id));  // still there

  // Paging: no limit reads 20; an administrator naming no site reads every site.
  auto ctx = Context::Background();
  for (int i = 0; i < 20; ++i) {
    // Inserted directly, without the route, so no notices are sent and none of its checks apply;
    // the rows only have to fill the pages.
    pobj::DNSRecordOrigin r{.ID = 900000 + i,
                            .SiteID = std::stoll(site_),
                            .Type = "TXT",
                            .Name = fmt::format("t{}", i),
                            .Content = "x",
                            .TTL = 600,
                            .IsProxy = 2};
    db_->DB(ctx).Insert(r);
  }
  auto page = Ok(alice_.Get("/api/v1/dns/query?site_id=" + site_));
  EXPECT_EQ(page.at("list").as_array().size(), 20u);
  // 7 records made through the route plus these 20. The total counts matches beyond the page,
  // while the list above stops at 20.
  EXPECT_EQ(page.at("total"), json::value(27));
  auto all = Ok(admin_.Get("/api/v1/dns/query?limit=100"));
  // Still 27 with every site included, because `bare_site_` has no records in this test.
  EXPECT_EQ(all.at("total"), json::value(27));
  EXPECT_EQ(all.at("list").as_array().size(), 27u);
}

// Targets that are no host names reach neither the zone nor the DNS exchange nor the nodes.
TEST_P(DnsApiRules, TargetsThatAreNoHostNamesAreRefused) {
  // A valid proxied record, so that the refused updates below have something they could damage.
  // Its own notices and push are drained before the bad targets are sent.
  const std::string www = Create(Record(1, "www", "192.0.2.7", 1));
  mq_->Drain(notices_);
  ASSERT_TRUE(SubDomainPush());
  // Three labels of 63 bytes with their dots make 192 bytes; a fourth label of 63 and
  // `.shop.example` with 13 bring it to 268. No label exceeds the DNS limit of 63, so only the
  // total length is wrong.
  const std::string labels = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
  const struct {
    int type;
    std::string content;
    int proxy;
  } refused[] = {
      {3, labels + std::string(63, 'd') + ".shop.example", 1},  // 268 bytes
      {3, "edge.xn--zz.example", 2},
      {5, "ns1.xn--zz.example", 2},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.content);
    const std::string msg = (r.type == 3 ? "CNAME" : "NS") + std::string("记录的记录值为域名形式*");
    ExpectOutcome(alice_.Post("/api/v1/dns/create", Record(r.type, "cdn", r.content, r.proxy)), 6500, msg);
    auto changed = Record(r.type, "www", r.content, r.proxy);
    // For an update the record is found by the filter's id, so the body is sent without a site, as
    // in the other update requests here.
    changed.erase("site_id");
    ExpectOutcome(alice_.Post("/api/v1/dns/update", {{"filter", {{"ID", www}}}, {"record", changed}}), 6500, msg);
  }
  auto rows = db_->DB(Context::Background()).Find<pobj::DNSRecordOrigin>(Where("f_site_id = ?", std::stoll(site_)));
  // One row with its old content shows that no creation was stored and no update went through.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Content, "192.0.2.7");
  // Checked once after the loop, so it covers all six refused requests.
  EXPECT_TRUE(mq_->Drain(notices_, 300ms).empty());
  EXPECT_FALSE(SubDomainPush());
}

// This suite runs on SQLite alone, through a class of its own, so that its tests are not repeated
// for each engine as those of `DnsApi` are.
INSTANTIATE_TEST_SUITE_P(Sqlite, DnsApiRules, ::testing::Values("sqlite"), support::EngineName);

// dns.lan_ip_proxiable: true lets private addresses be proxied; the type rule stays.
class DnsApiLanProxiable : public DnsApi {
 protected:
  // Set in the constructor because GoogleTest calls `SetUp` after it, and the configuration is
  // edited there before the service starts.
  DnsApiLanProxiable() { lan_ip_proxiable_ = true; }
};

TEST_P(DnsApiLanProxiable, PrivateAddressesMayBeProxied) {
  auto created = Ok(alice_.Post("/api/v1/dns/create", Record(1, "lan", "10.1.2.3", 1)));
  EXPECT_EQ(created.at("proxy"), json::value(1));
  // With the setting off, the same address is listed with `proxiable` 0 in
  // `RequestChecksAndProxyRule`.
  EXPECT_EQ(created.at("proxiable"), json::value(1));
  auto push = SubDomainPush();
  ASSERT_TRUE(push);
  EXPECT_EQ(json::serialize(*push), R"({"data":[{"_type":"A","name":"lan","value":"10.1.2.3"}]})");
  Ok(alice_.Post("/api/v1/dns/create", Record(2, "lan", "fd00::1", 1)));
  // The setting lifts the address rule alone: a TXT record has no address to proxy and is refused
  // as before.
  ExpectOutcome(alice_.Post("/api/v1/dns/create", Record(6, "lan", "hello", 1)), 6400, "ErrRecordTypeCannotProxied");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, DnsApiLanProxiable, ::testing::Values("sqlite"), support::EngineName);

}  // namespace
}  // namespace qv
