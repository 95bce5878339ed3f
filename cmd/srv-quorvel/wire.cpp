#include "cmd/srv-quorvel/wire.h"

#include "common/ipparser/ipparser.h"
#include "common/uaparser/uaparser.h"
#include "internal/data/db/config.h"
#include "internal/data/db/data.h"
#include "internal/data/db/seed.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/data/mq/producer.h"
#include "internal/server/clock/clock_server.h"
#include "internal/server/clock/event_server.h"
#include "internal/server/http/handlers.h"
#include "internal/server/http/server.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"

namespace qv::app {

namespace {

// Members are destroyed in reverse order of declaration: later objects depend on earlier ones.
struct Graph {
  std::unique_ptr<data::Data> data;
  std::unique_ptr<mq::Producer> node_producer;
  std::unique_ptr<mq::Producer> dns_producer;
  std::unique_ptr<eventbus::EventBus> event_bus;
  std::unique_ptr<server::http::Handlers> admin_handlers;
  std::unique_ptr<server::http::Handlers> user_handlers;
  std::vector<std::unique_ptr<server::http::HTTPServer>> http_servers;  // customer, admin
  std::unique_ptr<server::ClockServer> clock_server;
  std::unique_ptr<server::EventServer> event_server;

  ~Graph() {
    // Servers and consumers first, then what they use.
    event_server.reset();
    clock_server.reset();
    http_servers.clear();
    if (event_bus) event_bus->Close();
  }
};

}  // namespace

void InitFacilities(const conf::Bootstrap& bc) {
  ipparser::Init(bc.resource.ip_parse_lib);
  uaparser::Init(bc.resource.ua_parse_lib);
  cache::InitCache(std::chrono::hours(24), std::chrono::seconds(60));
  token::SetSigningKey(bc.security.jwt_secret);
}

Wired BuildApp(const conf::Bootstrap& bc) {
  auto g = std::make_shared<Graph>();

  // 1. The database: opened, migrated, seeded, settings loaded (exits the process on failure).
  data::SeedOptions seed;
  seed.initial_admin_password = bc.security.admin_password;
  auto [data, data_cleanup] = data::NewData(data::ToDBConfig(bc.dbConfig), seed);
  g->data = std::move(data);
  std::function<void()> cleanup = [c = std::move(data_cleanup)] {
    cache::ShutdownCache();
    c();
  };

  try {
    // 4. The node messenger's producer; 10. the DNS notifier's producer. Neither waits for the broker.
    g->node_producer = mq::NewRabbitMQ(bc.rabbitMQ, bc.rabbitMQ.node_producer);
    g->dns_producer = mq::NewRabbitMQ(bc.rabbitMQ, bc.rabbitMQ.dns_producer);

    // 7. The event bus.
    g->event_bus = std::make_unique<eventbus::EventBus>();

    // 12. The handler registries and the two HTTP servers; both listeners open before any server runs.
    g->admin_handlers = server::http::NewHandlersService(server::http::Handlers::Side::kAdmin);
    g->user_handlers = server::http::NewHandlersService(server::http::Handlers::Side::kUser);
    g->http_servers = server::http::NewHTTPServer(bc.server, *g->admin_handlers, *g->user_handlers);
    for (auto& s : g->http_servers) s->Open();

    // 14. The clock and event servers; jobs and consumers of subsystems still to come are left out.
    g->clock_server = std::make_unique<server::ClockServer>(bc.system_switch, server::ClockJobs{});
    g->event_server = std::make_unique<server::EventServer>(*g->event_bus, server::EventHandlers{});
  } catch (...) {
    cleanup();
    throw;
  }

  Wired w;
  for (auto& s : g->http_servers) w.servers.push_back(s.get());
  w.servers.push_back(g->clock_server.get());
  w.servers.push_back(g->event_server.get());
  w.graph = std::move(g);
  w.cleanup = std::move(cleanup);
  return w;
}

}  // namespace qv::app
