#pragma once
// The service's own module list over a test database, with fakes for what lies outside the
// process: a broker that takes every message, no DNS answers, and whatever else a test puts into
// the peers. A test names the modules it uses (their kName); those and what they need are built, in
// list order.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/biz/aggr/send_repair.h"
#include "internal/data/db/data.h"
#include "internal/data/db/outbox.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/data/mq/producer.h"
#include "internal/module/module.h"

namespace qv::module::testing {

// Takes every message and keeps none.
struct NoBroker : mq::MQProducer {
  void Publish(std::string_view, std::string_view) override {}
  void Start() override {}
  void Stop() override {}
};

// One NoBroker for every test that reads nothing a producer sends.
NoBroker& Discard();

// Peers for a test: both producers Discard(), the rest empty; a test sets the fakes it needs.
Peers TestPeers();

// A configuration a test can build every module with: a data key, the admin password given, and
// the own certificate authority under `cert_dir` (empty: no authority, as without "certs").
conf::Bootstrap TestConfig(std::string admin_password = "Init-Admin-9", std::string cert_dir = "");

class Harness {
 public:
  // `peers`: an empty NS lookup finds nothing.
  Harness(data::Data& data, const Clock& clock, std::vector<std::string> only, conf::Bootstrap config = TestConfig(),
          Peers peers = TestPeers());
  ~Harness();

  template <class M>
  M& Get() const {
    return modules->Get<M>();
  }

  conf::Bootstrap config;
  aggr::RepairBell repair_bell;
  data::Outbox outbox;  // the send journal over the test database, ringing repair_bell
  eventbus::EventBus bus;
  std::unique_ptr<server::http::Handlers> admin;
  std::unique_ptr<server::http::Handlers> user;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<Modules> modules;
};

}  // namespace qv::module::testing
