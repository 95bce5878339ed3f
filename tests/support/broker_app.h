#pragma once
// A service whose messages the test reads on exchanges of its own on the test broker, a region of
// edge nodes (each node a queue bound to its routing key) and a customer ready to create sites.
//
//   class Road : public support::BrokerAppTest {
//    protected:
//     Road() : BrokerAppTest("road") {}
//     void SetUp() override {
//       support::BrokerAppTest::SetUp();
//       if (IsSkipped() || HasFailure()) return;
//       node_ = ListenNode(8701);
//       ASSERT_NO_FATAL_FAILURE(Start());
//       support::AddRegion(*db_, 8601, "eastroad.region.example", {8701});
//       ...
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "internal/data/db/data.h"
#include "support/app.h"
#include "support/queues.h"
#include "support/tcp_proxy.h"

namespace qv::support {

// The customer CreateCustomer makes.
inline constexpr char kCustomer[] = "alice";
inline constexpr char kCustomerPassword[] = "alice-pass-1";

// The default region "east" (region.example, CNAME `cname`) and its nodes, named "n<id>", written
// beside the running service.
void AddRegion(data::Data& db, int64_t region, const std::string& cname, std::initializer_list<int64_t> nodes);

// What a site creation needs besides a plan: a currency and the pool domain cdnpool.example.
void SetUpSiteSales(const Client& admin, std::source_location at = std::source_location::current());
// A free plan ("free", 10240 bandwidth); its id.
std::string CreateFreePlan(const Client& admin, std::source_location at = std::source_location::current());
// The customer kCustomer (role 2).
void CreateCustomer(const Client& admin, std::source_location at = std::source_location::current());

// Fixture of tests on each engine that watch what the service sends to the test broker.
class BrokerAppTest : public BrokerTest {
 protected:
  // Exchanges "qv.test.node.<label><random>" and "qv.test.dns.<label><random>"; with `proxied`,
  // the service reaches the broker through proxy_, which the test can freeze.
  explicit BrokerAppTest(std::string label, bool proxied = true) : label_(std::move(label)), proxied_(proxied) {}

  // params_ (free ports, the exchanges, the broker's address) and mq_.
  void SetUp() override;
  // Thaws the proxy and stops the service.
  void TearDown() override;

  // A queue of node `id`'s routing key on the node exchange; one of the DNS exchange.
  std::string ListenNode(int64_t id);
  std::string ListenDns();

  // Starts (or stops and starts again) app_, made on params_ and the test database when there is
  // none, with the testing crash point `crash_point` ("": none), once both producers are
  // connected; logs admin_ in (and alice_, after AddCustomer) and opens db_.
  void Start(const std::string& crash_point = "");
  // CreateCustomer, logged in as alice_ (again after every start).
  void AddCustomer();

  // Requests of the customer: a site on plan_, an error page told apart by `tag`, a page rule.
  Reply Create(const std::string& domain);
  std::string MustCreate(const std::string& domain);
  static std::string Page(const std::string& tag);
  Reply SetPage(const std::string& id, const std::string& tag);
  Reply AddRule(const std::string& id, const std::string& url);

  ConfigParams params_;
  std::unique_ptr<TcpProxy> proxy_;
  std::unique_ptr<Queues> mq_;
  std::unique_ptr<App> app_;
  std::unique_ptr<data::Data> db_;
  Client admin_, alice_;
  std::string plan_;

 private:
  std::string label_;
  bool proxied_;
  bool customer_ = false;
};

}  // namespace qv::support

// Where the tests on BrokerAppTest live, with the names they all use.
namespace qv::broker_test {

using namespace std::chrono_literals;
using data::Where;
using support::Ok;
using Clock = std::chrono::steady_clock;

}  // namespace qv::broker_test
