// The zone-record aggregate joined to a caller's transaction: nothing reaches the nodes or the DNS
// exchange before the caller commits, and nothing at all when it rolls back. (The API road over
// the real broker is in tests/dns_api_test.cpp.)
#include "internal/biz/aggr/dns_origin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/biz/aggr/site.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/seed/testing.h"
#include "internal/data/mq/producer.h"
#include "internal/module/dns.h"
#include "internal/module/sites.h"
#include "internal/module/testing/harness.h"
#include "internal/repo/site_repo.h"
#include "pkg/cache/cache.h"

namespace qv::aggr {
namespace {

using namespace std::chrono_literals;

// What was published, in order: "<routing key> <body>".
class Recorder final : public mq::MQProducer {
 public:
  // The lock lets a publish on another thread run beside the polling in Await. An empty routing
  // key leaves the entry starting with a blank.
  void Publish(std::string_view body, std::string_view key) override {
    std::lock_guard lock(mu_);
    sent_.push_back(std::string(key) + " " + std::string(body));
  }
  void Start() override {}
  void Stop() override {}
  // Returns a copy, so a caller can inspect the list while later messages are still being
  // recorded.
  std::vector<std::string> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // Waits up to 3 s for `n` messages.
  std::vector<std::string> Await(size_t n) {
    // Stops as soon as enough messages are there. On a timeout the shorter list comes back without
    // an error, so the caller has to check its size.
    for (int i = 0; i < 300 && Sent().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return Sent();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> sent_;
};

class DnsOriginTx : public ::testing::Test {
 protected:
  void SetUp() override {
    cache::InitCache(SystemClock());
    db_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = db_->OpenMigrated();
    // The two recorders take the places of the node producer and the DNS producer, so each kind of
    // message can be checked apart from the other.
    h_ = std::make_unique<module::testing::Harness>(
        *data_, clock_, std::vector<std::string>{"sites"}, module::testing::TestConfig(),
        module::Peers{.node_producer = node_mq_, .dns_producer = notices_});
    dns_ = &h_->Get<module::Dns>();
    sites_ = &h_->Get<module::Sites>();
    // The region is inserted before the node and the site because both take its ID.
    pobj::Region r{.Name = "r1", .Domain = "region.example", .Cname = "r1abcdef.region.example", .Timeout = 10};
    data_->DB(bg_).Insert(r);
    // This node shares the site's region, which gives the site a node to push to. Without one,
    // adding a proxied record would be refused with ErrorSiteNode.
    pobj::Node n{.ID = 101, .RegionID = r.ID, .Name = "n101", .PublicIP = "198.51.100.1"};
    data_->DB(bg_).Insert(n);
    site_ = sites_->repo().Create(bg_, cmd::SiteCreateCmd{.Domain = "shop.example",
                                                         .PlanID = 1,
                                                         .PlanType = 1,
                                                         .AssignedDomainCname = "k3j9x2ab.cdnpool.example",
                                                         .AssignedDomainID = 1,
                                                         .UserID = 42,
                                                         .RegionID = r.ID,
                                                         .RegionCname = r.Cname});
  }

  // The record is proxied so that one Add touches everything under test: the record row, the link
  // CNAME, the notices and the node push.
  cmd::DNSRecordOriginAddCmd ProxiedA() const {
    cmd::DNSRecordOriginAddCmd c;
    c.SiteID = site_.ID;
    c.Type = dns::Type::A;
    c.Name = "www";
    c.Content = "192.0.2.10";
    c.TTL = 600;
    c.Proxy = dns::ProxyStatus::OPENED;
    return c;
  }
  size_t Rows() { return dns_->origin_repo().List(bg_, {.SiteID = site_.ID}).size(); }
  size_t Links() { return dns_->link_repo().List(bg_, {.Domain = "shop.example"}).size(); }

  Context bg_ = Context::Background();
  // Members are destroyed in reverse order, so the harness goes before the database, the recorders
  // and the clock it was built on. Keep those declared above it.
  FakeClock clock_{1700000000000};
  Recorder notices_, node_mq_;
  std::unique_ptr<data::testing::TempDatabase> db_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<module::testing::Harness> h_;
  module::Dns* dns_ = nullptr;
  module::Sites* sites_ = nullptr;
  entity::Site site_;
};

// The same Add runs twice on one aggregate, first in a transaction that fails and then in one that
// commits, so the second half also shows that the rollback left nothing behind to collide with.
TEST_F(DnsOriginTx, CallersRollbackSendsNothingAndCommitSendsAfterwards) {
  auto origin = dns_->factory().NewOriginBase(sites_->factory());

  // Add itself succeeds here; the throw afterwards makes the caller's transaction roll back, and
  // ExecTx lets the exception through.
  EXPECT_THROW(data_->ExecTx(bg_,
                             [&](const Context& tx) {
                               origin.Add(tx, ProxiedA());
                               throw PlainError("a later step failed");
                             }),
               PlainError);
  // Silence cannot be awaited, so a fixed pause gives a stray background send time to show up
  // before the lists are checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(notices_.Sent().empty());
  EXPECT_TRUE(node_mq_.Sent().empty());
  EXPECT_EQ(Rows(), 0u);
  EXPECT_EQ(Links(), 0u);

  data_->ExecTx(bg_, [&](const Context& tx) {
    origin.Add(tx, ProxiedA());
    // The pause is inside the open transaction: a message sent too early would be recorded before
    // the two checks below.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(notices_.Sent().empty());
    EXPECT_TRUE(node_mq_.Sent().empty());
  });
  EXPECT_EQ(Rows(), 1u);
  EXPECT_EQ(Links(), 1u);
  auto pushed = node_mq_.Await(1);
  // An ASSERT rather than an EXPECT, because the next lines index the first element.
  ASSERT_EQ(pushed.size(), 1u);
  // The routing key ends in the ID of the node inserted in SetUp, 101.
  EXPECT_TRUE(pushed[0].starts_with("varnik_101 {\"instruct\":\"PatchSite\"")) << pushed[0];
  EXPECT_NE(pushed[0].find(R"("subdomain":{"data":[{"_type":"A","name":"www","value":"192.0.2.10"}]})"),
            std::string::npos)
      << pushed[0];
  // The whole list is compared, so order and number both count. The A notices carry DataSource 1
  // and the link CNAME's notice 2; the blank at the front of each entry comes from an empty
  // routing key.
  EXPECT_EQ(notices_.Await(3),
            (std::vector<std::string>{
                R"( {"Cmd":2,"Info":{"Type":"A","Name":"www","Domain":"shop.example","DataSource":1}})",
                R"( {"Cmd":1,"Info":{"Type":"CNAME","Name":"www","Domain":"shop.example","DataSource":2}})",
                R"( {"Cmd":1,"Info":{"Type":"A","Name":"www","Domain":"shop.example","DataSource":1}})",
            }));
}

}  // namespace
}  // namespace qv::aggr
