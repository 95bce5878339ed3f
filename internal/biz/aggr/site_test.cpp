// The site aggregate over a real database (SQLite always; PostgreSQL and MariaDB when configured)
// and the real broker of the test services (QV_TEST_AMQP_HOST/PORT): the node queues bound to
// "varnik_" + id are read byte for byte. Skipped without a broker unless QV_REQUIRE_SERVICES=1.
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_settings.h"

#include <unistd.h>

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/biz/aggr/send_repair.h"
#include "internal/biz/aggr/site_testing.h"
#include "internal/model/pobj/assigned_domain.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/data/db/outbox.h"
#include "internal/seed/testing.h"
#include "internal/data/mq/producer.h"
#include "internal/module/dns.h"
#include "internal/module/settings.h"
#include "pkg/context/caller.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::aggr {
namespace {

using namespace std::chrono_literals;

using testing::kOwner;
using testing::Thrown;

struct Broker {
  std::string host;
  int port = 0;
};

// Both variables must be set and non-empty; otherwise there is no broker and SetUp skips or fails
// the test.
std::optional<Broker> BrokerFromEnv() {
  const char* h = std::getenv("QV_TEST_AMQP_HOST");
  const char* p = std::getenv("QV_TEST_AMQP_PORT");
  if (!h || !p || !*h || !*p) return std::nullopt;
  return Broker{h, std::atoi(p)};
}

// Reads what the broker routed: one exclusive queue per routing key.
class Consumer {
 public:
  // Opens one connection and channel 1, which all later calls use. The connect attempt gives up
  // after 5 seconds, and a failure at any stage throws with the stage's name.
  explicit Consumer(const Broker& b) {
    state_ = amqp_new_connection();
    amqp_socket_t* s = amqp_tcp_socket_new(state_);
    timeval tv{5, 0};
    if (amqp_socket_open_noblock(s, b.host.c_str(), b.port, &tv) != AMQP_STATUS_OK) throw std::runtime_error("open");
    Check(amqp_login(state_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"), "login");
    amqp_channel_open(state_, 1);
    Check(amqp_get_rpc_reply(state_), "channel");
  }
  ~Consumer() {
    amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state_);
  }
  void DeclareExchange(const std::string& x) {
    // The four flags are passive, durable, auto-delete and internal: only durable is set, so the
    // exchange stays until DeleteExchange removes it.
    amqp_exchange_declare(state_, 1, amqp_cstring_bytes(x.c_str()), amqp_cstring_bytes("direct"), 0, 1, 0, 0,
                          amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "exchange.declare");
  }
  void DeleteExchange(const std::string& x) {
    amqp_exchange_delete(state_, 1, amqp_cstring_bytes(x.c_str()), 0);
    // The reply is taken off the connection but not checked, so that cleaning up can't throw.
    amqp_get_rpc_reply(state_);
  }
  std::string Bind(const std::string& x, const std::string& key) {
    // The empty name lets the broker choose one. The last two flags make the queue exclusive and
    // auto-deleted, so it goes away with this connection and needs no cleanup.
    auto* ok = amqp_queue_declare(state_, 1, amqp_empty_bytes, 0, 0, 1, 1, amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.declare");
    // The broker's name is a pointer and a length without a terminating zero, in memory the
    // connection owns, so it is copied out.
    std::string q(static_cast<char*>(ok->queue.bytes), ok->queue.len);
    amqp_queue_bind(state_, 1, amqp_cstring_bytes(q.c_str()), amqp_cstring_bytes(x.c_str()),
                    amqp_cstring_bytes(key.c_str()), amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.bind");
    return q;
  }
  // Polls every 10 ms until a message arrives or the limit passes, and asks at least once even
  // with a limit of zero. The final 1 in basic.get means no acknowledgement, so a message read is
  // gone from the queue.
  std::optional<std::string> Get(const std::string& queue, std::chrono::milliseconds limit = 3s) {
    auto until = std::chrono::steady_clock::now() + limit;
    do {
      amqp_rpc_reply_t r = amqp_basic_get(state_, 1, amqp_cstring_bytes(queue.c_str()), 1);
      Check(r, "basic.get");
      if (r.reply.id == AMQP_BASIC_GET_OK_METHOD) {
        amqp_message_t m;
        // The get reply only announces the message; its body arrives in further frames that have
        // to be read here before the channel is used again.
        Check(amqp_read_message(state_, 1, &m, 0), "read");
        std::string body(static_cast<char*>(m.body.bytes), m.body.len);
        amqp_destroy_message(&m);
        return body;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }
  // Every message now queued (waits `settle` for stragglers).
  std::vector<std::string> Drain(const std::string& queue, std::chrono::milliseconds settle = 300ms) {
    // The settle time starts anew for each message, so the call ends after one full quiet period.
    // On an empty queue it costs exactly that wait.
    std::vector<std::string> out;
    while (auto m = Get(queue, settle)) out.push_back(*m);
    return out;
  }

 private:
  static void Check(const amqp_rpc_reply_t& r, const char* what) {
    if (r.reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(std::string("consumer: ") + what);
  }
  amqp_connection_state_t state_;
};

// The real producer, failing the publish numbered `fail_at` (counted from Arm()), as a lost
// broker would.
class Flaky final : public mq::MQProducer {
 public:
  explicit Flaky(mq::MQProducer& inner) : inner_(inner) {}
  // Restarts the count, so Arm(2) lets one publish through and fails the next. Only that one
  // fails: later publishes work again, which is what lets a repair pass succeed. Before the first
  // Arm fail_at_ is 0, which the count never equals.
  void Arm(int nth) {
    calls_ = 0;
    fail_at_ = nth;
  }
  void Publish(std::string_view body, std::string_view key) override {
    // Throws before the inner producer is called, so the failed message never reaches the broker.
    if (++calls_ == fail_at_) throw PlainError(std::string(mq::kErrNotConnected));
    inner_.Publish(body, key);
  }
  // Start and Stop do nothing because the fixture starts and stops the wrapped producer itself.
  void Start() override {}
  void Stop() override {}

 private:
  mq::MQProducer& inner_;
  std::atomic<int> calls_{0};
  std::atomic<int> fail_at_{0};
};

// The binding engine as the site sees it: one t_site_plan row per binding (rolled back with the
// caller's transaction) and fixed limits.
class FakeBinder final : public SitePlanBinder {
 public:
  explicit FakeBinder(data::Data& d) : d_(d) {}
  void NewBind(const Context& ctx, SitePlanSites&, const cmd::SitePlanBindCmd& c) override {
    // Fails before the insert, as an unpaid binding would. The text has to come out of
    // CreateSiteDO unchanged.
    if (fail_bind) throw PlainError("钱包余额不足");
    pobj::SitePlan row;
    row.SiteID = c.SiteID;
    row.PlanID = c.PlanID;
    row.OperatedBy = c.OperatedBy;
    // Written through the caller's context, which is what makes the row vanish when that
    // transaction rolls back.
    d_.DB(ctx).Insert(row);
  }
  void UpdateBind(const Context&, SitePlanSites&, const cmd::SitePlanUpdateBindCmd& c) override {
    // Only recorded; tests read the list to see which plan, region and operator the site passed
    // on.
    updates.push_back(c);
  }
  SitePlanLimits GetCurrentPlan(const Context&, SFID) override { return limits; }

  // PlanBandwidth is the value the tests find again in node messages as "bandwidth_limiting":2048.
  SitePlanLimits limits{.PlanType = 2, .LimitFileSize = 1048576, .LimitCacheTTL = 3600, .PlanBandwidth = 2048};
  bool fail_bind = false;
  std::vector<cmd::SitePlanUpdateBindCmd> updates;

 private:
  data::Data& d_;
};

// Sites without page or transform rules.
class NoRules final : public SiteRuleSource {
 public:
  entity::SiteRuleAtsParts Parts(const Context&, SFID) override { return {}; }
};

// Gives each test its own database and its own exchange, with the aggregate wired to a producer
// that can be made to fail. Tests add nodes, act through base(), then read the queues and the row
// to compare what was sent with what was stored.
class SiteLife : public testing::SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    // GoogleTest does not end this function when the base SetUp skips or fails, so it has to be
    // asked.
    if (IsSkipped() || HasFailure()) return;
    auto b = BrokerFromEnv();
    if (!b) {
      if (data::testing::ServicesRequired()) FAIL() << "QV_TEST_AMQP_HOST/PORT not set";
      GTEST_SKIP() << "no broker (source .test-services/env)";
    }
    static std::atomic<int> seq{0};
    // Process id and counter keep runs in parallel, and tests in one process, from reading each
    // other's messages.
    exchange_ = fmt::format("qv.test.site.{}.{}", ::getpid(), seq++);
    consumer_ = std::make_unique<Consumer>(*b);
    consumer_->DeclareExchange(exchange_);
    producer_ = std::make_unique<mq::Producer>(
        mq::Config{fmt::format("amqp://guest:guest@{}:{}/", b->host, b->port), exchange_, "direct"});
    producer_->Start();
    // Waits up to 500 × 10 ms, or 5 seconds, since the producer connects in the background.
    for (int i = 0; i < 500 && !producer_->Connected(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(producer_->Connected());
    flaky_ = std::make_unique<Flaky>(*producer_);

    // The aggregate itself is built here over the flaky producer, the fake binder and a send
    // journal, without rules.
    OpenModules(std::make_unique<data::testing::TempDatabase>(GetParam()));
    settings_ = &h_->Get<module::Settings>();
    dns_ = &h_->Get<module::Dns>();
    binder_ = std::make_unique<FakeBinder>(*data_);
    // This also reserves a domain: the refusal test expects "platform.net" to be unavailable to
    // customers.
    bc_.ats.mgr_domain = "console.platform.net";
    outbox_ = std::make_unique<data::Outbox>(*data_);
    messenger_ = NewSiteMessengerOver(bc_, *flaky_, *data_);
    // The name-server lookup is replaced by one that returns no servers, so no test depends on
    // real DNS.
    factory_ = std::make_unique<SiteFactory>(Deps(*messenger_, *binder_, no_rules_, *outbox_), ns_table_,
                                             [](std::string_view) { return std::vector<std::string>{}; },
                                             SiteOptions{.mgr_domain = bc_.ats.mgr_domain, .ns_workers = 8});
    // Not woken by failures: a test runs the pass where it wants it.
    repair_ = std::make_unique<SendRepair>(*outbox_, *factory_);

    region_ = AddRegion("r1", "region1.net");
    region2_ = AddRegion("r2", "region2.net");
    // No test gives this region a node, so it stands for a region that has none or has lost them.
    empty_region_ = AddRegion("r3", "region3.net");
    // The parent of the CNAMEs that CreateCmd hands out; Count("links") counts the records under
    // it.
    Insert(pobj::AssignedDomain{.Domain = "cdnpool.net"});
  }

  void TearDown() override {
    // The repair pass and the shared SiteBase were built from the factory, so they go first. The
    // producer and the consumer are tested for null because SetUp may have ended before creating
    // them.
    repair_.reset();
    base_.reset();
    factory_.reset();
    h_.reset();
    if (producer_) producer_->Stop();
    if (consumer_) consumer_->DeleteExchange(exchange_);
  }

  template <class R>
  void Insert(R row) {
    data_->DB(bg_).Insert(row);
  }
  // A node of the region with a queue bound to its routing key.
  std::string AddNode(int64_t id, int64_t region) {
    Insert(pobj::Node{.ID = id, .RegionID = region, .Name = fmt::format("n{}", id), .PublicIP = "198.51.100.1"});
    // A direct exchange drops a message whose key has no queue, so nodes must be added before the
    // change whose messages a test wants to read. Node 101 listens on "varnik_101".
    return consumer_->Bind(exchange_, fmt::format("varnik_{}", id));
  }

  SiteBase& base() {
    // Created on first use and then shared by the whole test; the concurrency test makes separate
    // ones for its threads.
    if (!base_) base_ = factory_->NewSiteBase();
    return *base_;
  }
  // Tests that keep several sites alive pass a different `cname` for each, as the default would
  // give them the same assigned name.
  cmd::SiteCreateCmd CreateCmd(std::string domain, const pobj::Region& region, std::string cname = "abcdefgh") {
    return cmd::SiteCreateCmd{.Domain = std::move(domain),
                              .PlanID = 11,
                              .PlanType = 1,
                              .AssignedDomainCname = cname + ".cdnpool.net",
                              .AssignedDomainID = 1,
                              .UserID = kOwner,
                              .RegionID = region.ID,
                              .RegionCname = region.Cname};
  }
  // The stored version is the number the next change will send: after creation has sent 1, the row
  // holds 2.
  int64_t Version(int64_t id) { return Row(id)->Version; }
  // Anything other than "sites" or "plans" counts the DNS records under the assigned domain.
  size_t Count(std::string_view what) {
    if (what == "sites") return data_->DB(bg_).Find<pobj::Site>({}).size();
    if (what == "plans") return data_->DB(bg_).Find<pobj::SitePlan>({}).size();
    return dns_->link_repo().List(bg_, {.Domain = "cdnpool.net"}).size();
  }
  static boost::json::object Doc(const std::optional<std::string>& body) {
    // A message that never came becomes an exception with a readable text, while Instruct below
    // answers "none" so that the comparison itself shows the gap.
    if (!body) throw std::runtime_error("no message");
    return jsonx::Parse(*body).as_object();
  }
  static std::string Instruct(const std::optional<std::string>& body) {
    return body ? std::string(Doc(body).at("instruct").as_string()) : "none";
  }

  conf::Bootstrap bc_;
  std::string exchange_;
  std::unique_ptr<Consumer> consumer_;
  std::unique_ptr<mq::Producer> producer_;
  std::unique_ptr<Flaky> flaky_;
  module::Settings* settings_ = nullptr;
  module::Dns* dns_ = nullptr;
  std::unique_ptr<FakeBinder> binder_;
  NoRules no_rules_;
  std::unique_ptr<data::Outbox> outbox_;
  std::unique_ptr<SiteMessenger> messenger_;
  SiteNsStatusTable ns_table_;
  std::unique_ptr<SiteFactory> factory_;
  std::unique_ptr<SendRepair> repair_;
  std::unique_ptr<SiteBase> base_;
  pobj::Region region_, region2_, empty_region_;
};

TEST_P(SiteLife, CreationSendsVersionOneAndTheFirstChangeSendsTwo) {
  // Two nodes in the site's region and one in another, which must hear nothing.
  auto q1 = AddNode(101, region_.ID), q2 = AddNode(102, region_.ID), other = AddNode(201, region2_.ID);
  // The spaces are part of the test: leading, inner and trailing ones are removed before the
  // domain is stored.
  auto site = base().CreateSiteDO(Customer(), CreateCmd(" exam ple.com ", region_));
  EXPECT_EQ(site.Domain, "example.com");
  EXPECT_EQ(Version(site.ID), 2);

  for (const auto& q : {q1, q2}) {
    auto msgs = consumer_->Drain(q);
    ASSERT_EQ(msgs.size(), 1u);
    auto doc = Doc(msgs[0]);
    EXPECT_EQ(doc.at("instruct"), "AddSite");
    // The outer "data" is the command and the inner one the site document.
    const auto& d = doc.at("data").at("data").as_object();
    EXPECT_EQ(d.at("version"), 1);
    // Ids travel as JSON strings, whereas the version is a number.
    EXPECT_EQ(d.at("id"), boost::json::value(std::to_string(site.ID)));
    EXPECT_EQ(d.at("user_id"), boost::json::value(std::to_string(kOwner)));
    EXPECT_EQ(d.at("cache_config"),
              jsonx::Parse(R"({"cache_in_minutes":240,"cache_level":2,"max_file_size":1024,"refresh":3600,)"
                           R"("bandwidth_limiting":2048})"));
  }
  EXPECT_TRUE(consumer_->Drain(other, 100ms).empty());
  EXPECT_EQ(Count("links"), 1u);
  EXPECT_EQ(Count("plans"), 1u);

  // follow_head on: "cache_in_minutes" leaves the part; the message carries the stored 2.
  base().UpdateCacheConfigDO(Customer(), cmd::UpdateCacheConfigCmd{.id = site.ID, .follow_head = 1});
  const std::string ids = fmt::format(R"("id":"{}","region_id":"{}","user_id":"{}")", site.ID, region_.ID, kOwner);
  // Compared as text, so key order, omitted keys and the closing newline count too. Doubled braces
  // are fmt's escape for a single one. The command sets only follow_head, and the stored cache
  // level 2 is kept.
  EXPECT_EQ(consumer_->Get(q1),
            fmt::format(R"({{"instruct":"PatchSite","data":{{"data":{{"cache_config":{{"cache_level":2,)"
                        R"("follow_head":true,"max_file_size":1024,"refresh":3600,"bandwidth_limiting":2048}},)"
                        R"("domain":"example.com",{},"version":2}},"id":"{}","version":2}}}})"
                        "\n",
                        ids, site.ID));
  // The message carried 2, and the row moves on to 3.
  EXPECT_EQ(Version(site.ID), 3);
}

TEST_P(SiteLife, CreationRefusalsWriteNothing) {
  // Without a node in the region even the valid creation would be refused with ErrorAddSite.
  AddNode(101, region_.ID);
  auto first = base().CreateSiteDO(Customer(), CreateCmd("taken.com", region_));
  // This region is never inserted, so its id points to no row.
  pobj::Region gone{.ID = 999};
  struct Case {
    cmd::SiteCreateCmd c;
    const char* error;
  } cases[] = {
      {CreateCmd("taken.com", region_, "zzzzzzzz"), "ErrorSiteExist"},
      {CreateCmd("fresh.com", gone), "ErrorRegionNotFound"},
      {CreateCmd("cdnpool.net", region_, "zzzzzzzz"), "ErrorIsUsedByAssignedDomain"},
      {CreateCmd("region2.net", region_, "zzzzzzzz"), "ErrorIsUsedByAssignedDomain"},
      {CreateCmd("platform.net", region_, "zzzzzzzz"), "ErrorIsUsedByAssignedDomain"},
  };
  // Besides the taken domain and the missing region, three names are reserved: the assigned
  // domain, another region's CNAME and the parent of the management domain. Most cases use a fresh
  // CNAME so that the domain alone causes the refusal.
  for (auto& c : cases) {
    SCOPED_TRACE(c.c.Domain);
    EXPECT_EQ(Thrown([&] { base().CreateSiteDO(Customer(), c.c); }), c.error);
  }
  // One row of each kind, both from the first site, shows that no refusal left anything behind.
  EXPECT_EQ(Count("sites"), 1u);
  EXPECT_EQ(Count("plans"), 1u);

  // A deleted site frees its domain.
  base().DeleteSiteDO(bg_, first.ID);
  // Thrown gives an empty string when nothing was thrown, so this expects success.
  EXPECT_EQ(Thrown([&] { base().CreateSiteDO(Customer(), CreateCmd("taken.com", region_, "yyyyyyyy")); }), "");
}

TEST_P(SiteLife, FailedCreationLeavesNothingAndRecallsTheNodesTold) {
  auto q1 = AddNode(101, region_.ID), q2 = AddNode(102, region_.ID), q3 = AddNode(103, region_.ID);
  // A region without nodes can't take a site, and the creation fails as a whole.
  EXPECT_EQ(Thrown([&] { base().CreateSiteDO(Customer(), CreateCmd("a.com", empty_region_)); }), "ErrorAddSite");

  binder_->fail_bind = true;
  EXPECT_EQ(Thrown([&] { base().CreateSiteDO(Customer(), CreateCmd("a.com", region_)); }), "钱包余额不足");
  binder_->fail_bind = false;

  // The first node gets AddSite and the second publish fails, so creation stops with one of three
  // nodes told and the rows rolled back.
  flaky_->Arm(2);
  EXPECT_EQ(Thrown([&] { base().CreateSiteDO(Customer(), CreateCmd("a.com", region_)); }), "ErrorVarnikCreateSite");
  EXPECT_TRUE(consumer_->Drain(q2, 100ms).empty());
  // The repair pass recalls the creation from every node of the region.
  EXPECT_TRUE(repair_->RunOnce(bg_));
  auto told = consumer_->Drain(q1);
  // Exactly two messages also proves that the two earlier failures, the empty region and the
  // refused binding, told the nodes nothing.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(Instruct(told[0]), "AddSite");
  EXPECT_EQ(Instruct(told[1]), "RemoveSite");
  // AddSite carries the id inside the site document, RemoveSite directly in the command; both must
  // name the same site.
  EXPECT_EQ(Doc(told[1]).at("data").at("id"), Doc(told[0]).at("data").at("data").at("id"));
  // These nodes never heard of the site but are told to remove it too, since the pass addresses
  // the whole region.
  for (const auto& q : {q2, q3}) {
    auto got = consumer_->Drain(q);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Instruct(got[0]), "RemoveSite");
  }
  // The journal entry was settled by the pass, not given up.
  EXPECT_TRUE(outbox_->Abandoned().empty());

  EXPECT_EQ(Count("sites"), 0u);
  EXPECT_EQ(Count("plans"), 0u);
  EXPECT_EQ(Count("links"), 0u);
}

TEST_P(SiteLife, DeletionTellsTheNodesOrUndoesWhatItTold) {
  auto q1 = AddNode(101, region_.ID), q2 = AddNode(102, region_.ID);
  auto site = base().CreateSiteDO(Customer(), CreateCmd("a.com", region_));
  consumer_->Drain(q1);
  consumer_->Drain(q2);

  // Node 101 is told to remove the site, then the publish for 102 fails. The deletion is rolled
  // back, which leaves the first node without a site that still exists.
  flaky_->Arm(2);
  EXPECT_EQ(Thrown([&] { base().DeleteSiteDO(bg_, site.ID); }), "ErrorVarnikDeleteSite");
  EXPECT_EQ(Row(site.ID)->DeletedAt, 0);
  // The failed deletion used up no version.
  EXPECT_EQ(Version(site.ID), 2);
  EXPECT_EQ(Count("links"), 1u);
  // The site lives on: the repair pass sends it in full to every node, past any version sent.
  EXPECT_TRUE(repair_->RunOnce(bg_));
  auto q1_msgs = consumer_->Drain(q1);
  ASSERT_EQ(q1_msgs.size(), 2u);
  EXPECT_EQ(Instruct(q1_msgs[0]), "RemoveSite");
  EXPECT_EQ(Instruct(q1_msgs[1]), "UpdateSite");
  // The row held 2, but the resend carries 3 to lie beyond anything a node may already have seen,
  // and the row ends at 4.
  EXPECT_EQ(Doc(q1_msgs[1]).at("data").at("version"), 3);
  auto q2_msgs = consumer_->Drain(q2);
  ASSERT_EQ(q2_msgs.size(), 1u);
  EXPECT_EQ(Instruct(q2_msgs[0]), "UpdateSite");
  EXPECT_EQ(Version(site.ID), 4);

  base().DeleteSiteDO(bg_, site.ID);
  // A removal carries only the id, with no version and no site document.
  EXPECT_EQ(consumer_->Get(q1), fmt::format(R"({{"instruct":"RemoveSite","data":{{"id":"{}"}}}})" "\n", site.ID));
  EXPECT_EQ(Instruct(consumer_->Get(q2)), "RemoveSite");
  EXPECT_NE(Row(site.ID)->DeletedAt, 0);
  EXPECT_EQ(Count("links"), 0u);

  // A region that lost its nodes still lets its sites go, telling no one.
  auto lonely = base().CreateSiteDO(Customer(), CreateCmd("b.com", region_, "bbbbbbbb"));
  // Moves the site by writing the row directly, so no node hears of it and the region change logic
  // is not involved.
  data_->DB(bg_).UpdateWhere<pobj::Site>(data::Where("f_id = ?", lonely.ID), {{"f_region_id", empty_region_.ID}});
  // Takes away the AddSite of "b.com", so that the later empty drain speaks for the deletion
  // alone.
  consumer_->Drain(q1);
  EXPECT_EQ(Thrown([&] { base().DeleteSiteDO(bg_, lonely.ID); }), "");
  EXPECT_NE(Row(lonely.ID)->DeletedAt, 0);
  EXPECT_TRUE(consumer_->Drain(q1, 100ms).empty());
}

TEST_P(SiteLife, RegionChangeMovesTheRecordAndClearsTheOldNodes) {
  auto old_q = AddNode(101, region_.ID), new_q = AddNode(201, region2_.ID);
  auto site = base().CreateSiteDO(Customer(), CreateCmd("a.com", region_));
  consumer_->Drain(old_q);

  // Only the plan differs from the site's current state. The binder is told, but with the region
  // unchanged no node gets a message.
  cmd::ChangeSitePlanCmd same{.ID = site.ID, .PlanID = 12, .RegionID = region_.ID, .PlanType = 1};
  base().UpdateSitePlanDo(Customer(), std::nullopt, same);
  EXPECT_TRUE(consumer_->Drain(old_q, 100ms).empty());

  cmd::ChangeSitePlanCmd move{.ID = site.ID, .PlanID = 12, .RegionID = region2_.ID, .PlanType = 1};
  // The same call under an administrator's identity, so that the recorded operator can be compared
  // with the customer's below.
  auto admin = caller::WithCaller(bg_, "1", caller::kRoleAdmin);
  base().UpdateSitePlanDo(admin, std::nullopt, move);
  EXPECT_EQ(Row(site.ID)->RegionID, region2_.ID);
  EXPECT_EQ(Instruct(consumer_->Get(old_q)), "RemoveSite");
  // The new region's nodes got the site in full before the move, under the next version.
  auto got = consumer_->Drain(new_q);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Instruct(got[0]), "UpdateSite");
  EXPECT_EQ(Doc(got[0]).at("data").at("version"), 2);
  EXPECT_EQ(Version(site.ID), 3);
  // Still one record: the site's CNAME was pointed at the new region, not duplicated.
  auto link = dns_->link_repo().List(bg_, {.Domain = "cdnpool.net"});
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].Content, region2_.Cname);
  // Both calls reached the binder, the first as the user and the second as the administrator with
  // the new region.
  ASSERT_EQ(binder_->updates.size(), 2u);
  EXPECT_EQ(binder_->updates[0].OperatedBy, constant::SitePlanOperatedByUser);
  EXPECT_EQ(binder_->updates[1].OperatedBy, constant::SitePlanOperatedByAdmin);
  EXPECT_EQ(binder_->updates[1].RegionID, region2_.ID);
}

TEST_P(SiteLife, ConcurrentChangesNeverShareAVersion) {
  auto q = AddNode(101, region_.ID);
  auto site = base().CreateSiteDO(Customer(), CreateCmd("a.com", region_));
  consumer_->Drain(q);
  constexpr int kEach = 8;
  std::atomic<int> failures{0};
  // An exception that left a thread function would end the process, so failures are counted there
  // and asserted after the join.
  auto run = [&](std::function<void(int)> change) {
    return std::thread([&, change] {
      for (int i = 0; i < kEach; ++i) try {
          change(i);
        } catch (const std::exception&) {
          ++failures;
        }
    });
  };
  // Each thread has its own SiteBase, so the two share only the factory and the database row.
  // Keeping versions apart can't rest on state inside one object.
  auto b1 = factory_->NewSiteBase(), b2 = factory_->NewSiteBase();
  std::thread t1 = run([&](int i) {
    // The values change with each round: captcha_fresh runs from 10 to 17, and level cycles
    // through 1 to 5.
    b1->UpdateSettingsDO(Customer(), cmd::UpdateSecuritySettingCmd{.id = site.ID, .captcha_fresh = 10 + i, .level = 1 + i % 5});
  });
  std::thread t2 = run([&](int i) {
    // Alternates between -1 and 1, so that each round really changes the stored value.
    b2->UpdateSettingsDO(Customer(), cmd::UpdateSpeedOptimizeCmd{.id = site.ID, .enable_gzip = i % 2 ? 1 : -1});
  });
  t1.join();
  t2.join();
  ASSERT_EQ(failures.load(), 0);

  std::set<int64_t> versions;
  auto msgs = consumer_->Drain(q);
  // 2 × 8 changes must give 16 messages. The set below holds 16 different versions, so none was
  // used twice.
  ASSERT_EQ(msgs.size(), 2u * kEach);
  for (const auto& m : msgs) {
    auto doc = Doc(m).at("data").as_object();
    // The version appears in the command and again in the site document, and the two must agree.
    EXPECT_EQ(doc.at("version"), doc.at("data").at("version"));
    versions.insert(doc.at("version").as_int64());
  }
  EXPECT_EQ(versions.size(), 2u * kEach);
  EXPECT_EQ(*versions.begin(), 2);
  // Starting at 2, sixteen changes use 2 to 17 and leave 18 in the row.
  EXPECT_EQ(Version(site.ID), 2 + 2 * kEach);
}

TEST_P(SiteLife, ChangesAreStoredBeforeTheyAreSent) {
  auto q = AddNode(101, region_.ID);
  auto site = base().CreateSiteDO(Customer(), CreateCmd("a.com", region_));
  consumer_->Drain(q);

  // The region has one node, so failing the first publish fails the whole send.
  flaky_->Arm(1);
  EXPECT_EQ(Thrown([&] { base().UpdateSettingsDO(Customer(), cmd::UpdateSpeedOptimizeCmd{.id = site.ID, .enable_gzip = 1}); }), "ErrorExecNode");
  // The new value stays although the caller got an error: storing is committed before the send.
  // The version stays at 2 because no message went out under it.
  EXPECT_EQ(entity::Site(*Row(site.ID)).GetOptimization().enable_gzip, 1);
  EXPECT_EQ(Version(site.ID), 2);

  // The region loses its nodes: other groups are stored and answer ErrorSiteNode; the cache
  // settings are not stored.
  data_->DB(bg_).UpdateWhere<pobj::Site>(data::Where("f_id = ?", site.ID), {{"f_region_id", empty_region_.ID}});
  // This group looks for nodes only after storing, so the setting is kept and the error reports
  // just the send.
  EXPECT_EQ(Thrown([&] { base().UpdateSettingsDO(Customer(), cmd::UpdateManagedRuleCmd{.id = site.ID, .add_security_header = 1}); }),
            "ErrorSiteNode");
  EXPECT_EQ(entity::Site(*Row(site.ID)).GetManagedRule().add_security_header, 1);
  EXPECT_EQ(Thrown([&] { base().UpdateCacheConfigDO(Customer(), {.id = site.ID, .cache_level = 3}); }),
            "ErrorSiteNode");
  // UpdateCacheConfigDO looks for nodes before it stores anything, so the level stays at 2.
  EXPECT_EQ(entity::Site(*Row(site.ID)).GetCache().cache_level, 2);
  EXPECT_TRUE(consumer_->Drain(q, 100ms).empty());
}

TEST_P(SiteLife, PortRangesChangeReappliesEveryLiveSite) {
  auto q = AddNode(101, region_.ID);
  auto a = base().CreateSiteDO(Customer(), CreateCmd("a.com", region_, "aaaaaaaa"));
  auto b = base().CreateSiteDO(Customer(), CreateCmd("b.com", region_, "bbbbbbbb"));
  auto bad = base().CreateSiteDO(Customer(), CreateCmd("c.com", region_, "cccccccc"));
  // The "port_protocol" hook as the settings writers pass it.
  auto settings = settings_->factory().NewSystemBase(
      {.user_port_change = [this](const Context& tx) { factory_->OnPortProtocolWritten(tx); }});
  settings->Update(bg_, "port_protocol", R"({"http_min":8000,"http_max":9999,"https_min":20000,"https_max":20999})");
  // Update returns while the sites are still being processed on the pool; without the wait the
  // drain could miss late messages.
  factory_->WaitIdle();
  consumer_->Drain(q);

  auto ranged = a;
  auto ranges = base().GetSystemPortSet(bg_);
  // The row doesn't carry the ranges and UpdateProtocolPortDO reads them from the site it is
  // given, so a copy is filled in. Port 9000 lies inside 8000 to 9999 and is accepted.
  ranged.HttpMin = ranges.http_min, ranged.HttpMax = ranges.http_max;
  cmd::ProtocolPort rule{.from_protocol = 1, .from_port = 9000, .forward_kind = 1, .to_protocol = 1, .to_port = 80};
  base().UpdateProtocolPortDO(Customer(), a.ID, cmd::ProtocolPortList{rule}, ranged);
  EXPECT_EQ(
      Doc(consumer_->Get(q)).at("data").at("data").at("forwards"),
      jsonx::Parse(R"({"data":[{"from_protocol":1,"from_port":9000,"forward_kind":1,"to_protocol":1,"to_port":80}]})"));
  // A stored rule from port 80 (written before the check existed) fails only its own site.
  cmd::ProtocolPort eighty = rule;
  eighty.from_port = 80;
  // Written through the repository, which bypasses the port check that would refuse the rule.
  site_repo_->UpdateSettings(bg_, cmd::UpdateProtocolPortCmd{.id = bad.ID, .list = cmd::ProtocolPortList{eighty}});

  // Taken just before the second change, so that each site's step can be judged by itself.
  const int64_t va = Version(a.ID), vb = Version(b.ID), vbad = Version(bad.ID);
  // The upper HTTP limit drops from 9999 to 8999, which puts the rule on port 9000 out of range.
  settings->Update(bg_, "port_protocol", R"({"http_min":8000,"http_max":8999,"https_min":20000,"https_max":20999})");
  factory_->WaitIdle();
  EXPECT_EQ(Version(a.ID), va + 1);
  // Site b has no port rules at all and is still sent again, under a new version.
  EXPECT_EQ(Version(b.ID), vb + 1);
  // The check throws before the store step, so this site's version does not move.
  EXPECT_EQ(Version(bad.ID), vbad);
  auto stored = entity::Site(*Row(a.ID)).GetProtocolPort().list;
  ASSERT_EQ(stored.size(), 1u);
  // The rule is kept in the row and switched off, not deleted.
  EXPECT_EQ(stored[0].is_enable, -1);
  std::set<std::string> forwards;
  for (const auto& m : consumer_->Drain(q)) {
    auto data = Doc(m).at("data").at("data").as_object();
    forwards.insert(std::string(data.at("domain").as_string()) + boost::json::serialize(data.at("forwards")));
  }
  // The disabled rule is left out for "a.com", which gives the same empty object as a site without
  // rules. "c.com" is missing because it failed. A set is used so that the order of sites doesn't
  // matter.
  EXPECT_EQ(forwards, (std::set<std::string>{"a.com{}", "b.com{}"}));
  // One failing site does not undo the setting: it was committed before the pass began.
  EXPECT_EQ(settings_->repo().Get(bg_, {.Key = "port_protocol"})->PortProtocol->http_max, 8999);
}

TEST_P(SiteLife, PurgeChecksEveryUrlAgainstTheSite) {
  auto q = AddNode(101, region_.ID);
  auto site = base().CreateSiteDO(Customer(), CreateCmd("example.com", region_));
  consumer_->Drain(q);
  // The pairs differ in small ways: "/relative" is a valid path that only lacks a scheme, whereas
  // "relative" and "/a%zz" are no valid URL at all. In the two-URL cases the first entry is fine
  // and the second alone refuses the purge.
  struct Case {
    int64_t method;
    std::vector<std::string> urls;
    const char* error;
  } cases[] = {
      {1, {"ftp://example.com/a"}, "ErrorUrlSchemeIllegal"},
      {1, {"https://other.com/a"}, "ErrorUrlSelfIllegal"},
      {1, {"https://evil-example.com/a"}, "ErrorUrlSelfIllegal"},
      {1, {"https://example.com.evil.net/a"}, "ErrorUrlSelfIllegal"},
      {1, {"/relative"}, "ErrorUrlSchemeIllegal"},
      {2, {"https://example.com/x", "//example.com/%41"}, "ErrorUrlSchemeIllegal"},
      {1, {"/a%zz"}, "ErrorUrlIllegal"},
      {1, {"relative"}, "ErrorUrlIllegal"},
      {1, {"http:///nohost"}, "ErrorUrlHostIllegal"},
      {1, {}, "ErrorClearCacheUrlEmpty"},
      {2, {"https://example.com/a", "ftp://x"}, "ErrorUrlSchemeIllegal"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.urls.empty() ? "none" : c.urls[0]);
    EXPECT_EQ(Thrown([&] { base().ClearCacheDO(Customer(), {site.ID, c.method, c.urls}); }), c.error);
  }
  // Nothing was sent for any case, not even for the valid URLs in the mixed lists.
  EXPECT_TRUE(consumer_->Drain(q, 100ms).empty());

  // An upper-case host, a port, UTF-8 and angle brackets all pass the check. The message must hold
  // the text as the customer wrote it, since lowering and encoding apply only to the copy being
  // checked.
  base().ClearCacheDO(Customer(), {site.ID, 1, std::vector<std::string>{"https://EXAMPLE.com:8443/图?a=1&b=<2>",
                                                                         "http://img.example.com/y"}});
  EXPECT_EQ(consumer_->Get(q),
            fmt::format(R"({{"instruct":"CleanCacheForSite","data":{{"id":"{}","method":1,"urls":)"
                        R"(["https://EXAMPLE.com:8443/图?a=1&b=<2>","http://img.example.com/y"]}}}})"
                        "\n",
                        site.ID));
  // A purge is not a change of the site, so the version is still the one left by creation.
  EXPECT_EQ(Version(site.ID), 2);
}

TEST_P(SiteLife, SuspensionAndSyncFollowTheVersionRules) {
  auto q = AddNode(101, region_.ID);
  auto site = base().CreateSiteDO(Customer(), CreateCmd("a.com", region_));
  consumer_->Drain(q);

  // Suspending a site that is already suspended is no error and sends the message again.
  base().SuspendedSiteDo(bg_, site.ID);
  base().SuspendedSiteDo(bg_, site.ID);
  EXPECT_EQ(Instruct(consumer_->Get(q)), "Suspend");
  EXPECT_EQ(Instruct(consumer_->Get(q)), "Suspend");
  EXPECT_EQ(Row(site.ID)->IsDown, cmd::kSiteSuspended);

  // Inside a caller's transaction the message waits for the commit, and a rollback sends nothing.
  EXPECT_ANY_THROW(data_->ExecTx(bg_, [&](const Context& tx) {
    base().RecoverSiteDo(tx, site.ID);
    // Read inside the open transaction: the state change has been written there, but nothing may
    // have reached the queue yet.
    EXPECT_TRUE(consumer_->Drain(q, 100ms).empty());
    throw std::runtime_error("billing failed");
  }));
  EXPECT_TRUE(consumer_->Drain(q, 100ms).empty());
  EXPECT_EQ(Row(site.ID)->IsDown, cmd::kSiteSuspended);
  // The same call in a transaction that commits, and now the message goes out.
  data_->ExecTx(bg_, [&](const Context& tx) { base().RecoverSiteDo(tx, site.ID); });
  EXPECT_EQ(Instruct(consumer_->Get(q)), "Recover");

  base().SyncSiteConfig(bg_, site.ID, /*new_node=*/true, {});
  auto doc = Doc(consumer_->Get(q));
  EXPECT_EQ(doc.at("instruct"), "UpdateSite");
  // A new node gets the site under the version the others already have, 1, and no number is used
  // up: the row stays at 2.
  EXPECT_EQ(doc.at("data").at("version"), 1);
  EXPECT_EQ(doc.at("data").at("data").at("page_rule_config"), boost::json::object());
  EXPECT_FALSE(doc.at("data").at("data").as_object().contains("subdomain"));
  EXPECT_EQ(Version(site.ID), 2);
  base().SyncSiteConfig(bg_, site.ID, /*new_node=*/false, {});
  // Without new_node the full sync counts as a change: it sends 2 and moves the row to 3.
  EXPECT_EQ(Doc(consumer_->Get(q)).at("data").at("version"), 2);
  EXPECT_EQ(Version(site.ID), 3);

  base().SubDomainChangeDo(bg_, site.ID);
  // The site has no proxied records, so the part is present but empty, whereas the full sync above
  // leaves it out altogether.
  EXPECT_EQ(Doc(consumer_->Get(q)).at("data").at("data").at("subdomain"), boost::json::object());
}

// Runs each test once per database engine in the list; GetParam() in SetUp picks the engine for
// the temporary database.
INSTANTIATE_TEST_SUITE_P(Engines, SiteLife, ::testing::ValuesIn(data::testing::AllEngines()));

}  // namespace
}  // namespace qv::aggr
