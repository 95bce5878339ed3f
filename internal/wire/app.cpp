#include "internal/wire/app.h"

#include "common/ipparser/ipparser.h"
#include "common/uaparser/uaparser.h"
#include "common/snowflake/snowflake.h"
#include "internal/biz/aggr/send_repair.h"
#include "internal/data/db/config.h"
#include "internal/data/db/data.h"
#include "internal/data/db/instance_lock.h"
#include "internal/data/db/outbox.h"
#include "internal/seed/seed.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/data/mq/producer.h"
#include "internal/clock/clock_server.h"
#include "internal/clock/event_server.h"
#include "internal/server/http/handlers.h"
#include "internal/server/http/server.h"
#include "internal/module/accounts.h"
#include "internal/module/module.h"
#include "internal/module/settings.h"
#include "internal/wire/http_origin.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"

namespace qv::wire {

namespace {

// Members are destroyed in reverse order of declaration: later objects depend on earlier ones.
struct Graph {
  std::unique_ptr<data::InstanceLock> instance;  // released last
  std::unique_ptr<data::Data> data;
  aggr::RepairBell repair_bell;  // rung by the journal and the producers below
  std::unique_ptr<data::Outbox> outbox;
  std::unique_ptr<mq::Producer> node_producer;
  std::unique_ptr<mq::Producer> dns_producer;
  std::unique_ptr<eventbus::EventBus> event_bus;
  std::unique_ptr<server::http::Handlers> admin_handlers;
  std::unique_ptr<server::http::Handlers> user_handlers;
  std::unique_ptr<module::Registry> registry;
  std::unique_ptr<module::Modules> modules;
  std::vector<std::unique_ptr<server::http::HTTPServer>> http_servers;  // customer, admin
  std::unique_ptr<server::ClockServer> clock_server;
  std::unique_ptr<server::EventServer> event_server;

  ~Graph() {
    // Servers and consumers first, then what they use.
    event_server.reset();
    clock_server.reset();
    http_servers.clear();
    if (event_bus) event_bus->Close();
    modules.reset();
  }
};

}  // namespace

std::unique_ptr<OffsetClock> NewClock(const conf::Testing& testing) {
  const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(testing.ClockOffset());
  if (!testing.enable && testing.clock_offset.count() != 0)
    log::Warn("testing.clock_offset ignored: testing.enable is not set");
  if (offset.count() != 0) log::Warn("service clock moved for testing", {{"offset_ms", offset.count()}});
  return std::make_unique<OffsetClock>(SystemClock(), offset);
}

void InitFacilities(const conf::Bootstrap& bc, const Clock& clock) {
  // Parsed and compiled beside the rest of the start (the longest step of a start on an existing
  // database, so it begins first); BuildApp waits for the check.
  uaparser::Start(bc.resource.ua_parse_lib);
  ipparser::Init(bc.resource.ip_parse_lib);
  cache::InitCache(clock, std::chrono::hours(24), std::chrono::seconds(60));
  token::SetSigningKey(bc.security.jwt_secret);
  InstallHttpOriginResolver();
}

void CheckModules() { module::CheckOrder(module::ServiceModules()); }

Wired BuildApp(const conf::Bootstrap& bc, const Clock& clock, const Context& stop) {
  return BuildApp(bc, clock, stop, module::ServiceModules());
}

Wired BuildApp(const conf::Bootstrap& bc, const Clock& clock, const Context& stop,
               const std::vector<module::Entry>& modules) {
  module::CheckOrder(modules);
  auto g = std::make_shared<Graph>();

  // The database: opened, migrated, seeded, settings loaded (data::StartFailure on failure).
  data::SeedOptions seed;
  seed.initial_admin_password = bc.security.admin_password;
  seed.settings = aggr::SystemSettingLoaders(bc.security.DataKeyBytes(), module::ProcessSinks());
  // One instance per database, checked before anything is written, sent or listened on.
  g->instance = data::LockInstance(data::ToDBConfig(bc.dbConfig));
  auto [data, data_cleanup] = data::NewData(data::ToDBConfig(bc.dbConfig), seed, clock);
  g->data = std::move(data);
  std::function<void()> cleanup = std::move(data_cleanup);

  try {
    // The repair pass is woken when a note is released and whenever a broker connection comes
    // (back) up.
    const auto ring = [bell = &g->repair_bell] { bell->Ring(); };
    g->outbox = std::make_unique<data::Outbox>(*g->data, ring);
    if (g->data->dialect() == data::Dialect::SQLite) data::ImportJournalFile(*g->data, data::ToDBConfig(bc.dbConfig).DbName);
    // The node messenger's and the DNS notifier's producers; neither waits for the broker.
    g->node_producer = mq::NewRabbitMQ(bc.rabbitMQ, bc.rabbitMQ.node_producer, {.on_connected = ring});
    // DNS notices wait for their confirmation while the connection lives (no caller waits):
    // published again after a mere timeout, a hung broker would get them twice.
    g->dns_producer = mq::NewRabbitMQ(bc.rabbitMQ, bc.rabbitMQ.dns_producer,
                                      {.confirm_timeout = std::chrono::minutes(10), .on_connected = ring});
    g->event_bus = std::make_unique<eventbus::EventBus>();
    g->admin_handlers = server::http::NewHandlersService(server::http::Handlers::Side::kAdmin);
    g->user_handlers = server::http::NewHandlersService(server::http::Handlers::Side::kUser);
    g->registry = std::make_unique<module::Registry>(module::Registry{*g->admin_handlers, *g->user_handlers});

    module::Peers peers{.node_producer = *g->node_producer, .dns_producer = *g->dns_producer};
    g->modules = std::make_unique<module::Modules>(
        modules,
        module::Base{.config = bc, .data = *g->data, .outbox = *g->outbox, .repair_bell = g->repair_bell,
                     .clock = clock, .bus = *g->event_bus, .peers = std::move(peers), .stop = stop},
        *g->registry);

    // Both listeners open before any server runs.
    auto& accounts = g->modules->Get<module::Accounts>();
    g->http_servers = server::http::NewHTTPServer(bc.server, *g->admin_handlers, *g->user_handlers, clock,
                                                  accounts.gate(), ".", bc.ats.node_secret,
                                                  g->data->dialect() == data::Dialect::SQLite);
    uaparser::Checked();  // an unusable rule file stops the start before any listener opens
    for (auto& s : g->http_servers) s->Open();
    g->clock_server = std::make_unique<server::ClockServer>(bc.system_switch, clock, g->registry->jobs);
    g->event_server = std::make_unique<server::EventServer>(*g->event_bus, g->registry->events);
  } catch (...) {
    cleanup();
    throw;
  }

  Wired w;
  for (auto& s : g->http_servers) w.servers.push_back(s.get());
  w.servers.push_back(g->clock_server.get());
  w.servers.push_back(g->event_server.get());
  w.cleanup = [graph = std::weak_ptr<Graph>(g), cleanup = std::move(cleanup)] {
    if (auto live = graph.lock(); live && live->modules) live->modules->Stop();
    cleanup();
  };
  w.graph = std::move(g);
  return w;
}

}  // namespace qv::wire
