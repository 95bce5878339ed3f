/*
 * Assembles the configuration, peers, journal, bus and route registries that the service's modules
 * expect, builds the requested ones, and takes them down in a fixed order.
 */
#include "internal/module/testing/harness.h"

namespace qv::module::testing {

NoBroker& Discard() {
  // Created on the first call and kept until the program ends, so the references held in a Peers
  // stay valid.
  static NoBroker broker;
  return broker;
}

Peers TestPeers() { return Peers{.node_producer = Discard(), .dns_producer = Discard()}; }

conf::Bootstrap TestConfig(std::string admin_password, std::string cert_dir) {
  conf::Bootstrap bc;
  bc.security.data_key = std::string(64, 'a');
  bc.security.admin_password = std::move(admin_password);
  bc.system_switch.bill_task_mode = "debug";
  if (!cert_dir.empty()) {
    bc.cert.self_cert_ca = cert_dir + "/ca";
    bc.cert.self_cert_database = cert_dir + "/ca.db";
  }
  return bc;
}

Harness::Harness(data::Data& data, const Clock& clock, std::vector<std::string> only, conf::Bootstrap cfg, Peers peers)
    : config(std::move(cfg)),
      outbox(data, [this] { repair_bell.Ring(); }),
      admin(server::http::NewHandlersService(server::http::Handlers::Side::kAdmin)),
      user(server::http::NewHandlersService(server::http::Handlers::Side::kUser)),
      registry(std::make_unique<Registry>(Registry{*admin, *user})) {
  // An empty lookup would make the sites module fall back to its real resolver, so it is replaced
  // by one that returns no servers.
  if (!peers.ns_lookup) peers.ns_lookup = [](std::string_view) { return std::vector<std::string>{}; };
  modules = std::make_unique<Modules>(
      ServiceModules(),
      Base{.config = config,
           .data = data,
           .outbox = outbox,
           .repair_bell = repair_bell,
           .clock = clock,
           .bus = bus,
           .peers = std::move(peers)},
      *registry, only);
}

Harness::~Harness() {
  // The bus closes first because event handlers registered by modules can hold pointers into them.
  bus.Close();
  if (modules) modules->Stop();
  modules.reset();
}

}  // namespace qv::module::testing
