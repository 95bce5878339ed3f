/*
 * Builds the service's long-lived objects in dependency order and hands them to the caller as one
 * owned graph. InitFacilities prepares process-wide state and has to run first; BuildApp then
 * opens the database and stacks repositories, aggregates, use cases, handler registries and
 * servers on top of it. The objects refer to each other by plain reference, so the member order of
 * Graph is what keeps them valid during destruction. Requests enter through the HTTP servers and
 * reach the use cases by way of the registered routes. The database clean-up is kept apart from
 * the graph, so that it can run on a failed build as well as after a normal stop.
 */
#include "cmd/srv-quorvel/wire.h"

#include "common/ipparser/ipparser.h"
#include "common/uaparser/uaparser.h"
#include "api/admin/system/v1/system_http.h"
#include "internal/biz/aggr/system.h"
#include "internal/biz/aggr/system_user_port.h"
#include "internal/biz/aggr/user.h"
#include "internal/biz/aggr/user_group.h"
#include "internal/biz/aggr/user_ports.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/biz/system_usecase.h"
#include "internal/biz/user_group_usecase.h"
#include "internal/biz/user_usecase.h"
#include "internal/data/db/config.h"
#include "internal/data/db/data.h"
#include "internal/data/db/seed.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/data/mq/producer.h"
#include "internal/server/clock/clock_server.h"
#include "internal/server/clock/event_server.h"
#include "internal/server/http/handlers.h"
#include "internal/repo/announcement_repo.h"
#include "internal/repo/system_repo.h"
#include "internal/repo/user_group_repo.h"
#include "internal/repo/user_repo.h"
#include "internal/repo/wallet_repo.h"
#include "internal/server/http/server.h"
#include "internal/server/middleware/filters.h"
#include "internal/server/middleware/guards.h"
#include "internal/service/admin/init_default.h"
#include "internal/service/admin/system_service.h"
#include "internal/service/admin/user_group_service.h"
#include "internal/service/admin/user_service.h"
#include "internal/service/users/user_service.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"

namespace qv::app {

namespace {

// Members are destroyed in reverse order of declaration: later objects depend on earlier ones.
struct Graph {
  std::unique_ptr<data::Data> data;
  // Accounts, groups and settings.
  std::unique_ptr<repo::UserRepo> user_repo;
  std::unique_ptr<repo::UserGroupRepo> user_group_repo;
  std::unique_ptr<repo::AnnouncementRepo> announcement_repo;
  std::unique_ptr<repo::WalletRepo> wallet_repo;
  std::unique_ptr<repo::RechargeRebateRepo> rebate_repo;
  std::unique_ptr<repo::BillRepo> bill_repo;
  std::unique_ptr<repo::SystemRepo> system_repo;
  std::unique_ptr<aggr::SystemFactory> system_factory;
  std::unique_ptr<aggr::UserGroupBase> user_group_base;
  // The ports are adapters over an aggregate or factory declared above them, and UserFactory is
  // built on both, so they must stay between the two.
  std::unique_ptr<aggr::UserGroupPort> user_group_port;
  std::unique_ptr<aggr::UserSystemPort> user_system_port;
  std::unique_ptr<aggr::WalletBase> wallet_base;
  std::unique_ptr<aggr::UserFactory> user_factory;
  std::unique_ptr<biz::UserUseCase> user_uc;
  std::unique_ptr<biz::UserGroupUseCase> user_group_uc;
  std::unique_ptr<biz::SystemUseCase> system_uc;
  std::unique_ptr<mq::Producer> node_producer;
  std::unique_ptr<mq::Producer> dns_producer;
  std::unique_ptr<eventbus::EventBus> event_bus;
  // The registries hold routes into the use cases and are themselves passed to the HTTP servers,
  // so they belong after the former and before the latter.
  std::unique_ptr<server::http::Handlers> admin_handlers;
  std::unique_ptr<server::http::Handlers> user_handlers;
  std::vector<std::unique_ptr<server::http::HTTPServer>> http_servers;  // customer, admin
  std::unique_ptr<server::ClockServer> clock_server;
  std::unique_ptr<server::EventServer> event_server;

  // The body runs before any member is destroyed. Resetting a null pointer does nothing, so this
  // also works for a graph that was only partly built.
  ~Graph() {
    // Servers and consumers first, then what they use.
    event_server.reset();
    clock_server.reset();
    http_servers.clear();
    // The bus is null when the build failed before step 7. The event server was given a reference
    // to it and is therefore already gone at this point.
    if (event_bus) event_bus->Close();
  }
};

}  // namespace

// Each call sets state for the whole process, which is why nothing is returned. The signing key
// must be in place before a server handles tokens.
void InitFacilities(const conf::Bootstrap& bc) {
  ipparser::Init(bc.resource.ip_parse_lib);
  uaparser::Init(bc.resource.ua_parse_lib);
  cache::InitCache(std::chrono::hours(24), std::chrono::seconds(60));
  token::SetSigningKey(bc.security.jwt_secret);
}

// Fills a Graph step by step, then copies out bare server pointers in run order. An exception from
// NewData leaves directly, with no clean-up to call yet; one from a later step goes through the
// catch block.
Wired BuildApp(const conf::Bootstrap& bc) {
  auto g = std::make_shared<Graph>();

  // 1. The database: opened, migrated, seeded, settings loaded (exits the process on failure).
  data::SeedOptions seed;
  seed.initial_admin_password = bc.security.admin_password;
  // The setting loaders get the same data key as the SystemRepo below; both must keep using one
  // key to read the same sealed values.
  seed.settings = aggr::SystemSettingLoaders(bc.security.DataKeyBytes());
  auto [data, data_cleanup] = data::NewData(data::ToDBConfig(bc.dbConfig), seed);
  g->data = std::move(data);
  std::function<void()> cleanup = std::move(data_cleanup);

  try {
    // `data` is now also a local variable, but a name before `::` is looked up only among
    // namespaces, types and templates, so `data::Data` still means the type.
    data::Data& d = *g->data;
    // 2-3. Account, content, money and settings repositories.
    g->user_repo = repo::NewUserRepo(d);
    g->user_group_repo = repo::NewUserGroupRepo(d);
    g->announcement_repo = repo::NewAnnouncementRepo(d);
    g->wallet_repo = repo::NewWalletRepo(d);
    g->rebate_repo = repo::NewRechargeRebateRepo(d);
    g->bill_repo = repo::NewBillOverdueRepo(d);
    g->system_repo = repo::NewSystemRepo(d, bc.security.DataKeyBytes());

    // 4. The node messenger's producer; 10. the DNS notifier's producer. Neither waits for the broker.
    g->node_producer = mq::NewRabbitMQ(bc.rabbitMQ, bc.rabbitMQ.node_producer);
    g->dns_producer = mq::NewRabbitMQ(bc.rabbitMQ, bc.rabbitMQ.dns_producer);

    // 7. The event bus.
    g->event_bus = std::make_unique<eventbus::EventBus>();

    // 6. Settings (with the mail sender's bounded pool).
    g->system_factory = std::make_unique<aggr::SystemFactory>(*g->system_repo, d);
    // The lambda captures nothing and asks for the wallet configuration on every call, so it holds
    // no copy that could become outdated.
    server::middleware::SetWalletCredentialsProvider([] {
      auto w = aggr::WalletServiceConfig();
      return server::middleware::WalletCredentials{w->app_id, w->secret_key};
    });

    // 9, 11. Accounts and user groups.
    g->user_group_base = std::make_unique<aggr::UserGroupBase>(*g->user_group_repo, *g->user_repo, *g->announcement_repo, d);
    g->user_group_port = aggr::NewUserGroupPort(*g->user_group_base);
    g->user_system_port = aggr::NewSystemUserPort(*g->system_factory);
    g->wallet_base = std::make_unique<aggr::WalletBase>(*g->wallet_repo);
    g->user_factory = std::make_unique<aggr::UserFactory>(*g->user_repo, *g->user_group_port, d, *g->rebate_repo,
                                                          *g->wallet_base, *g->user_system_port);
    g->user_uc = std::make_unique<biz::UserUseCase>(*g->user_factory, *g->user_system_port, *g->wallet_repo,
                                                    *g->bill_repo, bc.security.admin_password);
    // The use case takes ownership of its aggregate, so it gets a second UserGroupBase over the
    // same repositories; the first one stays in the graph for `user_group_port`.
    g->user_group_uc = std::make_unique<biz::UserGroupUseCase>(
        std::make_unique<aggr::UserGroupBase>(*g->user_group_repo, *g->user_repo, *g->announcement_repo, d));
    g->system_uc = std::make_unique<biz::SystemUseCase>(*g->system_factory, biz::TableConfigProbes(d));
    // The hook keeps a bare pointer into the graph and must not be called once `user_uc` is gone.
    // ~Graph destroys the HTTP servers before the use cases.
    server::middleware::SetAccountEnabledHook(
        [uc = g->user_uc.get()](const Context& c, snowflake::SFID id) { return uc->AccountEnabled(c, id); },
        std::chrono::seconds(5));

    // 12. The handler registries and the two HTTP servers; both listeners open before any server runs.
    g->admin_handlers = server::http::NewHandlersService(server::http::Handlers::Side::kAdmin);
    g->user_handlers = server::http::NewHandlersService(server::http::Handlers::Side::kUser);
    service::admin::RegisterUserAdminRoutes(*g->admin_handlers, *g->user_uc);
    service::admin::RegisterUserGroupAdminRoutes(*g->admin_handlers, *g->user_group_uc);
    api::admin::system::v1::RegisterSystemAdmin(*g->admin_handlers, *g->system_uc);
    service::admin::RegisterInitDefaultRoute(*g->admin_handlers, *g->user_uc);
    service::users::RegisterUserCustomerRoutes(*g->user_handlers, *g->user_uc);
    // The registries go in as admin, then user, while the returned list is customer, then admin.
    // Run order follows the returned list.
    g->http_servers = server::http::NewHTTPServer(bc.server, *g->admin_handlers, *g->user_handlers);
    for (auto& s : g->http_servers) s->Open();

    // 14. The clock and event servers; jobs and consumers of subsystems still to come are left out.
    g->clock_server = std::make_unique<server::ClockServer>(bc.system_switch, server::ClockJobs{});
    g->event_server = std::make_unique<server::EventServer>(*g->event_bus, server::EventHandlers{});
  } catch (...) {
    // `g` lives outside the try block, so the clean-up runs while the graph still exists; the
    // graph is destroyed as the rethrown exception leaves the function.
    cleanup();
    throw;
  }

  Wired w;
  // The pointers must be collected before `g` is moved from below. They stay valid only as long as
  // the caller keeps `w.graph`.
  for (auto& s : g->http_servers) w.servers.push_back(s.get());
  w.servers.push_back(g->clock_server.get());
  w.servers.push_back(g->event_server.get());
  // The pointer becomes a shared_ptr<void>, but its deleter was fixed by make_shared, so ~Graph
  // still runs when the last owner lets go.
  w.graph = std::move(g);
  w.cleanup = std::move(cleanup);
  return w;
}

}  // namespace qv::app
