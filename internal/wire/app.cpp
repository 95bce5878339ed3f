#include "internal/wire/app.h"

#include <filesystem>
#include <future>

#include "common/ipparser/ipparser.h"
#include "common/uaparser/uaparser.h"
#include "common/snowflake/snowflake.h"
#include "internal/biz/aggr/send_repair.h"
#include "internal/biz/aggr/cert_ca.h"
#include "internal/biz/graph/accounts.h"
#include "internal/biz/graph/catalogue.h"
#include "internal/biz/graph/certs.h"
#include "internal/biz/graph/content.h"
#include "internal/biz/graph/dns.h"
#include "internal/biz/graph/edge.h"
#include "internal/biz/graph/statistics.h"
#include "internal/biz/graph/money.h"
#include "internal/biz/graph/plans.h"
#include "internal/biz/graph/sites.h"
#include "internal/biz/graph/rules.h"
#include "internal/biz/graph/settings.h"
#include "internal/data/db/config.h"
#include "internal/data/db/data.h"
#include "internal/data/db/outbox.h"
#include "internal/data/db/seed.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/data/mq/producer.h"
#include "internal/repo/analytics_repo.h"
#include "internal/server/clock/clock_server.h"
#include "internal/server/clock/event_server.h"
#include "internal/server/http/handlers.h"
#include "internal/server/http/server.h"
#include "internal/server/middleware/access_list.h"
#include "internal/server/middleware/filters.h"
#include "internal/server/middleware/guards.h"
#include "internal/service/routes.h"
#include "internal/wire/http_origin.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"

namespace qv::wire {

namespace {

namespace mw = server::middleware;

// Members are destroyed in reverse order of declaration: later objects depend on earlier ones.
struct Graph {
  std::unique_ptr<data::Data> data;
  std::unique_ptr<data::Outbox> outbox;
  std::unique_ptr<mq::Producer> node_producer;
  std::unique_ptr<mq::Producer> dns_producer;
  std::unique_ptr<eventbus::EventBus> event_bus;
  std::unique_ptr<graph::Settings> settings;
  std::unique_ptr<graph::Accounts> accounts;
  std::unique_ptr<graph::Dns> dns;
  std::unique_ptr<graph::Edge> edge;
  std::unique_ptr<graph::Plans> plans;
  std::unique_ptr<graph::Rules> rules;
  std::unique_ptr<graph::Sites> sites;
  std::unique_ptr<aggr::SendRepair> repair;
  std::unique_ptr<graph::Content> content;
  std::unique_ptr<graph::Money> money;
  std::unique_ptr<graph::Certs> certs;
  std::unique_ptr<graph::Billing> billing;
  std::unique_ptr<graph::Statistics> statistics;
  std::unique_ptr<graph::Catalogue> catalogue;
  std::unique_ptr<mw::AccountGate> account_gate;
  std::unique_ptr<server::http::Handlers> admin_handlers;
  std::unique_ptr<server::http::Handlers> user_handlers;
  std::vector<std::unique_ptr<server::http::HTTPServer>> http_servers;  // customer, admin
  std::unique_ptr<server::ClockServer> clock_server;
  std::unique_ptr<server::EventServer> event_server;

  // Certificate work (cancelled by the stop context) ends here: the applications stop waiting for
  // their orders, the engine's threads are joined. Runs before the data resources close.
  void StopCertificateWork() {
    if (!certs) return;
    certs->site_cert_factory.reset();
    if (auto* engine = certs->factory->Built()) engine->Stop();
  }

  ~Graph() {
    // Servers and consumers first, then what they use.
    event_server.reset();
    clock_server.reset();
    http_servers.clear();
    if (event_bus) event_bus->Close();
    // Nothing wakes the repair pass once it is gone.
    if (node_producer) node_producer->OnConnected(nullptr);
    if (dns_producer) dns_producer->OnConnected(nullptr);
    if (outbox) outbox->OnRelease(nullptr);
    repair.reset();
  }
};

aggr::SettingSinks ProcessSinks() {
  return {.access_list = [](std::vector<std::string> ips) { mw::AccessList::Set(std::move(ips)); }};
}

// A first start makes the certificate authority, whose RSA key is most of that start's time: made
// here beside the database's migration and the domains, the certificate engine then finds it on
// disk. Nothing to do when either file is there (the engine decides what that means).
std::future<void> PrepareCA(const conf::Cert& cert, const Clock& clock) {
  std::error_code ec;
  const std::filesystem::path dir(cert.self_cert_ca);
  if (cert.self_cert_ca.empty() || std::filesystem::exists(dir / "cert.pem", ec) ||
      std::filesystem::exists(dir / "priv.pem", ec))
    return {};
  return std::async(std::launch::async, [&cert, &clock] {
    try {
      if (cert.self_cert_issuer_url.empty())
        aggr::OpenCA(cert.self_cert_ca, nullptr, "sqlite3", clock);
      else
        aggr::OpenCA(cert.self_cert_ca, nullptr, "sqlite3", clock, cert.self_cert_issuer_url);
    } catch (const std::exception&) {
      // The certificate engine opens the authority again and reports the failure.
    }
  });
}

}  // namespace

std::unique_ptr<OffsetClock> NewClock(const conf::Testing& testing) {
  const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(testing.ClockOffset());
  if (!testing.enable && testing.clock_offset.count() != 0)
    log::Warn("testing.clock_offset ignored: testing.enable is not set");
  if (offset.count() != 0) log::Warn("service clock moved for testing", {{"offset_ms", offset.count()}});
  return std::make_unique<OffsetClock>(SystemClock(), offset);
}

void InitFacilities(const conf::Bootstrap& bc, const Clock& clock) {
  ipparser::Init(bc.resource.ip_parse_lib);
  // Parsed and compiled beside the rest of the start; BuildApp waits for the check.
  uaparser::Start(bc.resource.ua_parse_lib);
  cache::InitCache(clock, std::chrono::hours(24), std::chrono::seconds(60));
  token::SetSigningKey(bc.security.jwt_secret);
  InstallHttpOriginResolver();
}

Wired BuildApp(const conf::Bootstrap& bc, const Clock& clock, const Context& stop) {
  std::future<void> ca = PrepareCA(bc.cert, clock);
  auto g = std::make_shared<Graph>();

  // The database: opened, migrated, seeded, settings loaded (exits the process on failure).
  data::SeedOptions seed;
  seed.initial_admin_password = bc.security.admin_password;
  seed.settings = aggr::SystemSettingLoaders(bc.security.DataKeyBytes(), ProcessSinks());
  auto [data, data_cleanup] = data::NewData(data::ToDBConfig(bc.dbConfig), seed, clock);
  g->data = std::move(data);
  std::function<void()> cleanup = std::move(data_cleanup);

  try {
    data::Data& d = *g->data;
    // The node messenger's and the DNS notifier's producers; neither waits for the broker.
    g->outbox = data::Outbox::Open(data::ToDBConfig(bc.dbConfig), [] { return snowflake::Generate(); }, clock);
    g->node_producer = mq::NewRabbitMQ(bc.rabbitMQ, bc.rabbitMQ.node_producer);
    g->dns_producer = mq::NewRabbitMQ(bc.rabbitMQ, bc.rabbitMQ.dns_producer);
    g->event_bus = std::make_unique<eventbus::EventBus>();

    // The domains, each built once.
    g->settings = graph::BuildSettings(d, clock, {.data_key = bc.security.DataKeyBytes(), .sinks = ProcessSinks()});
    g->accounts = graph::BuildAccounts(d, clock, *g->settings, {.initial_admin_password = bc.security.admin_password});

    // Hooks of the filters into the domains.
    mw::SetWalletCredentialsProvider([&s = *g->settings] {
      auto w = s.WalletService();
      return mw::WalletCredentials{w->app_id, w->secret_key};
    });
    g->dns = graph::BuildDns(d, *g->dns_producer, g->outbox.get());
    g->edge = graph::BuildEdge(d, clock, bc, *g->node_producer, *g->accounts);
    g->plans = graph::BuildPlans(d, clock, *g->edge, *g->event_bus);
    g->rules = graph::BuildRuleStores(d);
    g->sites = graph::BuildSites(d, bc, *g->settings, *g->dns, aggr::NewSiteMessenger(*g->edge->ats), *g->edge->nodes,
                                 *g->edge->regions, *g->edge->assigned_domains,
                                 {.plans = g->plans->binder.get(), .site_plans = g->plans->site_plan_factory.get(),
                                  .rules = g->rules->Source(),
                                  .outbox = g->outbox.get(),
                                  .crash_point = bc.testing.enable ? bc.testing.crash_point : std::string()});
    g->repair = std::make_unique<aggr::SendRepair>(
        *g->outbox, *g->sites->factory, [&p = *g->dns_producer](const Context& ctx, const std::string& body) {
          const mq::Message m{body, ""};
          p.PublishAll(ctx, std::span<const mq::Message>(&m, 1));
        });
    auto wake = [&r = *g->repair] { r.Wake(); };
    g->outbox->OnRelease(wake);
    g->node_producer->OnConnected(wake);
    g->dns_producer->OnConnected(wake);
    if (g->node_producer->Connected() || g->dns_producer->Connected()) wake();
    graph::BuildRules(*g->rules, d, *g->sites);
    graph::BuildDnsUsecase(*g->dns, *g->sites, bc.dns);
    g->content = graph::BuildContent(d, *g->accounts);
    if (ca.valid()) ca.wait();
    g->certs = graph::BuildCerts(d, clock, bc, *g->settings, *g->dns, *g->sites, *g->edge, {.stop = stop});
    graph::BuildEdgeLifecycle(
        *g->edge, d, clock, bc, *g->dns, *g->sites, *g->plans, *g->content,
        {.edge_certs = [&c = *g->certs](const Context& ctx, const std::string& domain, snowflake::SFID site_id,
                                        const repo::Nodes& nodes) {
          if (!c.site_cert_factory) return;  // stopped
          c.site_cert_factory->NewSiteCertBase()->SendEdgeCertToNode(ctx, domain, site_id, nodes);
        }});
    g->catalogue = graph::BuildCatalogue(d, clock, *g->edge->node_factory);
    g->money = graph::BuildMoney(d, clock, *g->settings, *g->accounts, *g->event_bus);
    graph::BuildPlanBinding(*g->plans, *g->accounts, *g->edge, *g->money, *g->sites, clock);
    g->billing = graph::BuildBilling(
        d, clock, *g->accounts, *g->money, *g->plans, *g->sites, *g->dns,
        {.mode = bc.system_switch.bill_task_mode, .flow = graph::NewFlowSource(repo::analytics::NewBigdataBill(bc.bigdata))});
    g->statistics = graph::BuildStatistics(bc.bigdata, *g->accounts, *g->edge, *g->dns, *g->sites);
    g->account_gate = std::make_unique<mw::AccountGate>(
        [&a = *g->accounts](const Context& c, snowflake::SFID id) { return a.AccountEnabled(c, id); },
        std::chrono::seconds(5));

    // The handler registries and the two HTTP servers; both listeners open before any server runs.
    g->admin_handlers = server::http::NewHandlersService(server::http::Handlers::Side::kAdmin);
    g->user_handlers = server::http::NewHandlersService(server::http::Handlers::Side::kUser);
    service::Domains domains{*g->accounts, *g->settings, *g->edge, clock, *g->content, *g->money, *g->plans,
                             *g->dns,      *g->sites,   g->billing.get(), g->certs.get(),
                             g->statistics.get(), g->rules.get()};
    domains.catalogue = g->catalogue.get();
    service::RegisterAdminRoutes(*g->admin_handlers, domains);
    service::RegisterUserRoutes(*g->user_handlers, domains);
    g->http_servers = server::http::NewHTTPServer(bc.server, *g->admin_handlers, *g->user_handlers, clock,
                                                  *g->account_gate, ".", bc.ats.node_secret);
    uaparser::Checked();  // an unusable rule file stops the start before any listener opens
    for (auto& s : g->http_servers) s->Open();

    // The clock and event servers; jobs and consumers of subsystems still to come are left out.
    g->clock_server = std::make_unique<server::ClockServer>(
        bc.system_switch, clock,
        server::ClockJobs{.billing = [&b = *g->billing](const Context& ctx) { b.BillingJob(ctx); },
                          .balance_warn = [&w = *g->money->wallet](const Context& ctx) { w.BalanceWarnJob(ctx); },
                          .auto_renew = [&c = *g->certs] { c.AutoRenew(); },
                          .ns_check = [&s = *g->sites](const Context& ctx) { s.NsCheckTask(ctx); }});
    server::EventHandlers events;
    events.current_bindings = [&p = *g->plans](const Context& ctx, snowflake::SFID plan) {
      std::vector<server::PlanBinding> out;
      for (const auto& b : graph::CurrentBindingsOfPlan(p, ctx, plan))
        out.push_back({b.SiteID, b.EnableCustomBandwidthLimit, b.CustomBandwidthLimit});
      return out;
    };
    events.notice_node_plan_changed = [&s = *g->sites](const Context& ctx, const server::NodePlanLimits& l) {
      graph::NoticeNodePlanChanged(s, ctx, l.SiteID, l.LimitFileSize, l.LimitCacheTTL, l.LimitBandwidth);
    };
    events.repay_overdue_bill = [&r = *g->billing->repay](const Context& ctx, snowflake::SFID user) {
      r.RepayOverdueBill(ctx, user);
    };
    g->event_server = std::make_unique<server::EventServer>(*g->event_bus, std::move(events));
  } catch (...) {
    cleanup();
    throw;
  }

  Wired w;
  for (auto& s : g->http_servers) w.servers.push_back(s.get());
  w.servers.push_back(g->clock_server.get());
  w.servers.push_back(g->event_server.get());
  w.cleanup = [graph = std::weak_ptr<Graph>(g), cleanup = std::move(cleanup)] {
    if (auto live = graph.lock()) live->StopCertificateWork();
    cleanup();
  };
  w.graph = std::move(g);
  return w;
}

}  // namespace qv::wire
