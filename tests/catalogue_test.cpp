// The cache and compress rule catalogue and the console lists from outside: the real service on
// each engine, the node exchange read from the test broker.
#include <set>
#include <string>
#include <vector>

#include "edge_fixture.h"
#include "internal/model/pobj/cache_rule.h"
#include "internal/model/pobj/compress_rule.h"
#include "internal/model/pobj/node.h"
#include "support/app.h"
#include "support/client.h"

namespace qv {
namespace {

namespace json = boost::json;
using edge_test::Env;
using edge_test::NodeExchangeReader;
using support::ExpectOutcome;
using support::Ok;

// Nineteen digits, so it passes the id checks that turn "123" into ErrorIDIllegal and "abc" into
// ErrorIDRequired; the tests then get ErrorNotExists with code 6404.
const std::string kUnknownId = "1234567890123456789";

// Order and repeats are kept, so a comparison with a vector checks both. as_array and as_string
// throw on another JSON type, which fails the test instead of giving an empty result.
std::vector<std::string> Strings(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

// Each test gets its own service process and its own exchange. Rules are edited through admin_,
// rows are prepared or checked directly through store_, and reader_ shows what the service
// published. The service has to be started through StartService, since that also renews admin_.
class Catalogue : public support::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before db() is used.
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string mq_host = Env("QV_TEST_AMQP_HOST");
    if (mq_host.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << "no test broker";
      GTEST_SKIP() << "no test broker (QV_TEST_AMQP_HOST)";
    }
    // Process id plus counter keeps the exchange names apart: process 4242 uses
    // qv.test.catalogue.4242.0 for its first test and .1 for the next. Concurrent processes and
    // successive tests therefore do not read each other's messages.
    static std::atomic<int> seq{0};
    const std::string exchange = fmt::format("qv.test.catalogue.{}.{}", ::getpid(), seq++);
    reader_ = std::make_unique<NodeExchangeReader>(mq_host, std::atoi(Env("QV_TEST_AMQP_PORT").c_str()), exchange);
    auto ports = support::FreePorts(2);
    support::ConfigParams p{.admin_port = ports[0], .user_port = ports[1], .node_exchange = exchange};
    app_ = std::make_unique<support::App>(p, db().config());
    // Set after the App is built, because it is needed for the config text rendered here, which
    // replaces the App's own file.
    p.db_yaml = support::DbYaml(db().config());
    std::string cfg = support::BaseConfig(p);
    const std::string direct = fmt::format("exchange_name: \"{}\", exchange_type: direct", exchange);
    // The exchange type is changed from direct to topic by matching the rendered text exactly. If
    // the wording of the base config changes, the assertion stops the setup instead of letting the
    // service start with the wrong type. The file must be written before StartService.
    auto at = cfg.find(direct);
    ASSERT_NE(at, std::string::npos);
    cfg.replace(at, direct.size(), fmt::format("exchange_name: \"{}\", exchange_type: topic", exchange));
    app_->svc().WriteFile("configs/config.yaml", cfg);
    StartService();
    store_ = app_->OpenDb();
  }
  void TearDown() override {
    // A skipped setup leaves app_ null, and a service that has already ended is not stopped twice.
    // A running one has to exit with 0, or its output is printed.
    if (app_ && app_->svc().Running()) {
      EXPECT_EQ(app_->Stop(), 0) << app_->Output();
    }
    app_.reset();
    reader_.reset();
  }

  // Also used for a second start within a test, where admin_ is replaced by a new session.
  void StartService() {
    ASSERT_TRUE(app_->Start());
    // Both producers connected before the first instruction.
    ASSERT_TRUE(app_->svc().WaitFor([](const std::string& out) {
      size_t n = 0;
      // Counts how often the connection message occurs in the output, moving one byte past each
      // hit. One hit is not enough, since the second producer could still be connecting when a
      // test edits a rule.
      for (auto at = out.find("创建rabbitmq连接成功"); at != std::string::npos; at = out.find("创建rabbitmq连接成功", at + 1)) ++n;
      return n >= 2;
    })) << app_->Output();
    admin_ = app_->AdminSession();
  }

  void AddNode(int64_t id, int16_t auto_sync) {
    pobj::Node n;
    n.ID = id;
    n.RegionID = 1;
    n.Name = "n" + std::to_string(id % 1000);
    n.PublicIP = "192.0.2." + std::to_string(id % 200);
    n.IsAutoSync = auto_sync;
    n.MemoryUsage = 50;
    n.DiskPath = "/home/cache";
    n.DiskRatio = 50;
    store_->DB(Context::Background()).Insert(n);
  }

  // Holds while the seeded rule is the sole cache rule, so call it before inserting another. An
  // empty list makes at(0) throw.
  std::string SeededCacheId() {
    auto list = Ok(admin_.Get("/api/v1/cache_rule/query")).at("list").as_array();
    EXPECT_EQ(list.size(), 1u);
    return std::string(list.at(0).at("id").as_string());
  }
  std::string SeededCompressId() {
    auto list = Ok(admin_.Get("/api/v1/compress_rule/query")).at("list").as_array();
    EXPECT_EQ(list.size(), 1u);
    return std::string(list.at(0).at("id").as_string());
  }
  // The description is sent empty, so an accepted edit also clears the seeded one.
  json::object CacheEdit(const std::string& id, const std::string& name, const std::string& suffix) {
    return {{"id", id}, {"name", name}, {"description", ""}, {"suffix_type", suffix}};
  }

  std::unique_ptr<NodeExchangeReader> reader_;
  std::unique_ptr<support::App> app_;
  std::unique_ptr<data::Data> store_;
  support::Client admin_;
};

TEST_P(Catalogue, FirstStartSeedsOneRuleOfEachKind) {
  // Run before and after a restart on the same database: finding one rule again shows that the
  // second start did not seed another.
  auto check = [&] {
    auto db = store_->DB(Context::Background());
    auto cache = db.Find<pobj::CacheRule>();
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache[0].Name, "系统缓存规则");
    EXPECT_EQ(cache[0].Description, "系统默认规则，适当修改");
    EXPECT_EQ(cache[0].SuffixType, "CSV,GIF");
    auto compress = db.Find<pobj::CompressRule>();
    ASSERT_EQ(compress.size(), 1u);
    EXPECT_EQ(compress[0].Name, "系统默认压缩规则");
    // This is the size of the stored value, not the number of types: the API returns the same
    // seeded rule as 15 entries.
    EXPECT_EQ(compress[0].CompressType.size(), 232u);
    EXPECT_EQ(compress[0].CompressLevel, 6);
    EXPECT_EQ(compress[0].CompressSizeMin, 1);
    EXPECT_EQ(compress[0].CompressSizeMax, 1048576);
  };
  check();
  ASSERT_EQ(app_->Stop(), 0);
  StartService();
  check();
}

TEST_P(Catalogue, CacheRuleReadsEditsAndRefusals) {
  const std::string id = SeededCacheId();
  auto got = Ok(admin_.Get("/api/v1/cache_rule?id=" + id));
  EXPECT_EQ(got.at("suffix_type"), "CSV,GIF");
  EXPECT_EQ(got.at("id"), id.c_str());

  struct Refusal {
    std::string id, suffix, want;
  };
  // The first three rows vary the id and the last three the suffix list: a trailing comma, a blank
  // after the comma, and lower case.
  const std::vector<Refusal> refusals = {
      {"123", "CSV", "ErrorIDIllegal"},
      {"abc", "CSV", "ErrorIDRequired"},
      {kUnknownId, "CSV", "ErrorNotExists"},
      {id, "CSV,GIF,", "ErrorSuffixTypeIllegal"},
      {id, "CSV, GIF", "ErrorSuffixTypeIllegal"},
      {id, "csv", "ErrorSuffixTypeIllegal"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.id + " " + r.suffix);
    auto reply = admin_.Post("/api/v1/cache_rule/update", CacheEdit(r.id, "n", r.suffix));
    ExpectOutcome(reply, r.want == "ErrorNotExists" ? 6404 : 6400, r.want);
    // A read with a bad id has to be refused exactly like the edit. The suffix rows use the real
    // id, for which a read succeeds, so they are left out.
    if (r.id != id) ExpectOutcome(admin_.Get("/api/v1/cache_rule?id=" + r.id), r.want == "ErrorNotExists" ? 6404 : 6400, r.want);
  }
  EXPECT_EQ(Ok(admin_.Get("/api/v1/cache_rule?id=" + id)).at("suffix_type"), "CSV,GIF");

  // Stored as sent, repeats included; no auto-sync node, so nothing is sent.
  AddNode(1000000000000000009, 0);
  Ok(admin_.Post("/api/v1/cache_rule/update", CacheEdit(id, "  a   b ", "CSV,CSV")));
  got = Ok(admin_.Get("/api/v1/cache_rule?id=" + id));
  EXPECT_EQ(got.at("suffix_type"), "CSV,CSV");
  // Outer blanks are trimmed and inner runs shrink to one, so "  a   b " is stored as "a b".
  EXPECT_EQ(got.at("name"), "a b");
  EXPECT_EQ(got.at("description"), "");
  EXPECT_TRUE(reader_->Drain().empty());

  ExpectOutcome(admin_.Get("/api/v1/cache_rule/query?sort=updated_at"), 6400, "ErrorSortIllegal");
  ExpectOutcome(admin_.Get("/api/v1/cache_rule/query?limit=501"), 6400, "ErrorLimitIllegal");
  // "_" in the keyword is a wildcard ("a_b" finds "a b"); an offset past the end keeps the total.
  EXPECT_EQ(Ok(admin_.Get("/api/v1/cache_rule/query?keyword=a_b&limit=-1")).at("total"), 1);
  // "ab" does not occur in "a b", which confirms that the underscore above matched the blank.
  EXPECT_EQ(Ok(admin_.Get("/api/v1/cache_rule/query?keyword=ab")).at("total"), 0);
  auto page = Ok(admin_.Get("/api/v1/cache_rule/query?offset=5&limit=5"));
  EXPECT_EQ(page.at("total"), 1);
  EXPECT_TRUE(page.at("list").is_null() || page.at("list").as_array().empty());
}

TEST_P(Catalogue, CompressRuleReadsEditsAndRefusals) {
  const std::string id = SeededCompressId();
  auto got = Ok(admin_.Get("/api/v1/compress_rule?id=" + id));
  EXPECT_EQ(Strings(got.at("compress_type")).size(), 15u);
  EXPECT_EQ(got.at("compress_level"), 6);

  // The id is put in last, so callers give just the fields they change.
  auto edit = [&](json::object body) {
    body["id"] = id;
    return admin_.Post("/api/v1/compress_rule/update", body);
  };
  ExpectOutcome(edit({{"compress_level", 10}}), 6400, "ErrorCompressLevel");
  // 262 is 256 + 6, so a value cut to eight bits before the check would pass as level 6.
  ExpectOutcome(edit({{"compress_level", 262}}), 6400, "ErrorCompressLevel");
  ExpectOutcome(edit({{"compress_type", json::array{"text/HTML"}}}), 6400, "ErrorCompressType");
  ExpectOutcome(admin_.Get("/api/v1/compress_rule?id=abc"), 6400, "ErrorIDRequired");
  ExpectOutcome(admin_.Get("/api/v1/compress_rule?id=" + kUnknownId), 6404, "ErrorNotExists");
  ExpectOutcome(admin_.Post("/api/v1/compress_rule/update", {{"id", kUnknownId}, {"compress_level", 3}}), 6404,
                "ErrorNotExists");

  // The name has seven characters but 21 bytes in UTF-8 and has to come back unchanged. Repeated
  // types are stored as sent.
  Ok(edit({{"compress_level", 9}, {"compress_type", json::array{"text/css", "text/css"}}, {"name", "一二三四五六七"}}));
  got = Ok(admin_.Get("/api/v1/compress_rule?id=" + id));
  EXPECT_EQ(got.at("compress_level"), 9);
  EXPECT_EQ(Strings(got.at("compress_type")), (std::vector<std::string>{"text/css", "text/css"}));
  EXPECT_EQ(got.at("name"), "一二三四五六七");
  // The edit did not mention this field, so it keeps its seeded value.
  EXPECT_EQ(got.at("compress_size_max"), 1048576);

  // Unlike the cache rule query, which accepts a limit of -1, this one refuses it.
  ExpectOutcome(admin_.Get("/api/v1/compress_rule/query?limit=-1"), 6400, "ErrorLimitIllegal");
  ExpectOutcome(admin_.Get("/api/v1/compress_rule/query?sort=name"), 6400, "ErrorSortIllegal");
  ExpectOutcome(admin_.Get("/api/v1/compress_rule/query?order=ASC"), 6400, "ErrorOrderIllegal");
}

// Covers which nodes receive an edit and how the suffixes of several rules are merged into one
// list.
TEST_P(Catalogue, AnEditReachesEveryAutoSyncNode) {
  const std::string id = SeededCacheId();
  const std::vector<int64_t> autos = {1000000000000000001, 1000000000000000002, 1000000000000000003};
  for (int64_t n : autos) AddNode(n, 1);
  AddNode(1000000000000000004, 0);
  pobj::CacheRule second;
  second.ID = 1000000000000000100;
  second.Name = "second";
  second.SuffixType = "PNG,CSV";
  second.CreatedAt = store_->DB(Context::Background()).Find<pobj::CacheRule>().front().CreatedAt + 10;  // newest
  store_->DB(Context::Background()).Insert(second);

  Ok(admin_.Post("/api/v1/cache_rule/update", CacheEdit(id, "系统缓存规则", "CSV,CSV,GIF")));
  auto sent = reader_->Drain();
  ASSERT_EQ(sent.size(), 3u);
  std::set<std::string> keys;
  for (const auto& in : sent) {
    EXPECT_EQ(in.instruct, "SetConfig");
    keys.insert(in.key);
    // The newest rule comes first and later repeats are dropped: "PNG,CSV" followed by
    // "CSV,CSV,GIF" gives PNG, CSV, GIF.
    EXPECT_EQ(Strings(in.data.at("cache_file_type")), (std::vector<std::string>{"PNG", "CSV", "GIF"}));
    EXPECT_EQ(in.data.at("compress_options").at("compress_level"), 6);
  }
  // Three messages with three different keys mean that no node was sent two.
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.count("1000000000000000004"), 0u);

  // With two rules, one may not take the other's name.
  ExpectOutcome(admin_.Post("/api/v1/cache_rule/update", CacheEdit(id, "second", "CSV")), 6400,
                "ErrorCacheRuleNameExist");
  EXPECT_TRUE(reader_->Drain().empty());

  // A compress edit is pushed too.
  Ok(admin_.Post("/api/v1/compress_rule/update", {{"id", SeededCompressId()}, {"compress_level", 2}}));
  sent = reader_->Drain();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& in : sent) EXPECT_EQ(in.data.at("compress_options").at("compress_level"), 2);
}

TEST_P(Catalogue, BootstrapListsOnBothListeners) {
  Ok(admin_.Post("/api/v1/user/create",
                 {{"name", "carol"}, {"password", "carol-pass"}, {"role", 2}, {"email", "carol@example.com"}}));
  support::Client customer = app_->CustomerSession("carol", "carol-pass");

  auto a = Ok(admin_.Get("/api/v1/bootstrap?anything=1"));
  auto u = Ok(customer.Get("/api/v1/bootstrap"));
  // Compared as text, so the order of keys and entries has to match on both listeners too.
  EXPECT_EQ(json::serialize(a), json::serialize(u));

  const auto& countries = a.at("country").as_array();
  ASSERT_EQ(countries.size(), 220u);
  EXPECT_EQ(json::serialize(countries.front()), R"({"name":"阿富汗","code":"AF"})");
  EXPECT_EQ(json::serialize(countries.back()), R"({"name":"津巴布韦","code":"ZW"})");
  std::set<std::string> codes;
  for (const auto& c : countries) codes.insert(std::string(c.at("code").as_string()));
  // As many distinct codes as entries, so no country code occurs twice.
  EXPECT_EQ(codes.size(), 220u);
  std::set<std::string> continents;
  for (const auto& c : a.at("continent").as_array()) continents.insert(std::string(c.at("code").as_string()));
  EXPECT_EQ(continents.count("OA"), 1u);
  EXPECT_EQ(continents.count("OC"), 0u);
  auto versions = Strings(a.at("http_version"));
  EXPECT_NE(std::find(versions.begin(), versions.end(), "HTTP/1.2"), versions.end());
  EXPECT_EQ(Strings(a.at("request_method")).size(), 8u);

  const auto& page = a.at("custom_page_default").as_object();
  EXPECT_EQ(page.at("id"), "");
  EXPECT_EQ(page.at("err_from_origin"), -1);
  EXPECT_EQ(page.size(), 10u);  // no key for the arrears page
  // The marker is delivered as it stands, not replaced by content.
  EXPECT_NE(std::string(page.at("err_code_500").as_string()).find("::HTTP_ERROR_500S_BOX::"), std::string::npos);

  // Each listener's own role only.
  ExpectOutcome(admin_.Anonymous().Get("/api/v1/bootstrap"), 6401, "*");
  // Both tokens have just worked on their own listener, so the refusals here come from the
  // listener they are sent to.
  ExpectOutcome(support::Client(app_->AdminPort(), customer.token()).Get("/api/v1/bootstrap"), 6401, "*");
  ExpectOutcome(support::Client(app_->UserPort(), admin_.token()).Get("/api/v1/bootstrap"), 6401, "*");
}

// A TEST_P body does not run until its suite is instantiated, so the tests above depend on this
// line.
QV_ENGINE_SUITE(Catalogue);

}  // namespace
}  // namespace qv
