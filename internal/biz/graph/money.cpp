/*
 * Wires two graphs: Money, with the wallets, bills, ledger and notices, and Billing, which charges
 * for traffic on top of it. BuildMoney needs only settings, accounts and the event bus.
 * BuildBilling comes later and borrows from Money, Plans, Sites and Dns, so these must outlive the
 * Billing it returns. Two adapters stand between the billing run and its sources: one turns
 * analytics rows into traffic entries, the other forwards plan changes to the binding engine.
 */
#include "internal/biz/graph/money.h"

#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_plan_bind.h"
#include "internal/biz/graph/dns.h"
#include "internal/biz/graph/plans.h"
#include "internal/biz/graph/sites.h"
#include "internal/repo/analytics_repo.h"
#include "internal/repo/site_repo.h"

namespace qv::graph {

std::unique_ptr<Money> BuildMoney(data::Data& data, const Clock& clock, Settings& settings, Accounts& accounts,
                                  eventbus::EventBus& bus, std::unique_ptr<wallet_http::WalletHttp> wallet_service) {
  auto m = std::make_unique<Money>();
  m->wallet_service = wallet_service ? std::move(wallet_service)
                                     : std::make_unique<wallet_http::Client>(&aggr::WalletClientValues, clock);
  m->wallets = repo::NewWalletRepo(data);
  m->records = repo::NewRechargeRecordRepo(data);
  m->rebates = repo::NewRechargeRebateRepo(data);
  m->bills = repo::NewBillRepo(data, clock);
  m->ledger_repo = repo::NewCostAccessRecordRepo(data, clock);
  m->news_repo = repo::NewNewsRepo(data, clock);
  m->bill_factory = std::make_unique<aggr::BillFactory>(*m->bills, data);
  m->ledger = std::make_unique<aggr::ConstAccessFactory>(*m->ledger_repo);
  m->news = std::make_unique<aggr::NewsFactory>(*m->news_repo, *accounts.users, *settings.factory, data, clock);
  // Built last of the shared parts, as it takes the ledger, the notices and the wallet service
  // made above. The same wallet object serves the use cases below and, later, the billing run.
  m->wallet = std::make_unique<aggr::WalletBase>(
      *m->wallets, aggr::WalletParts{*m->records, *m->rebates, *m->bills, *m->ledger, *m->news, data, bus,
                                     *m->wallet_service, clock});
  m->wallet_uc = std::make_unique<biz::WalletUseCase>(*m->wallet, *settings.factory, *m->bills, clock);
  m->news_uc = std::make_unique<biz::NewsUseCase>(*m->news);
  m->rebate_uc = std::make_unique<biz::RechargeRebateUseCase>(*accounts.users, *m->rebates);
  m->cost_flow_uc = std::make_unique<biz::CostFlowUseCase>(*m->ledger_repo, *m->wallet);
  return m;
}

namespace {

// Presents the analytics client as the run's traffic source. The shared pointer keeps the client
// alive for as long as this adapter exists.
class AnalyticsFlow final : public aggr::FlowSource {
 public:
  explicit AnalyticsFlow(std::shared_ptr<repo::analytics::BigdataBill> c) : c_(std::move(c)) {}
  std::vector<aggr::FlowSubdomain> BillFlowTotal(const Context& ctx, int64_t start, int64_t end,
                                                 snowflake::SFID user_id, snowflake::SFID site_id) override {
    std::vector<aggr::FlowSubdomain> out;
    // Rows become entries one to one and in order, without merging: two rows of 10 and 5 bytes for
    // the same rawSite stay two entries. No rows give an empty vector.
    for (auto& x : c_->BillFlowTotal(ctx, repo::analytics::BillFlowTotalCmd{
                                              .startTm = start, .endTm = end, .userId = user_id, .siteId = site_id}))
      out.push_back({std::move(x.rawSite), x.bytes});
    return out;
  }

 private:
  std::shared_ptr<repo::analytics::BigdataBill> c_;
};

// Keeps the Plans graph rather than the binding factory, so it can be made before the factory
// exists. The calls below create a fresh bind command and leave the work to it.
class EnginePlanSwitch final : public aggr::BillPlanSwitch {
 public:
  explicit EnginePlanSwitch(Plans& p) : p_(p) {}
  snowflake::SFID BuyTheBandwidth(const Context& ctx, const entity::Site& site, const entity::Plan& plan,
                                  const cmd::SitePlanUpdateBindCmd& c) override {
    return F().NewSiteBindPlanCmd()->buyTheBandwidth(ctx, site, plan, c);
  }
  void UpdateBind(const Context& ctx, bool ignore_overdue, const cmd::SitePlanUpdateBindCmd& c) override {
    F().NewSiteBindPlanCmd()->UpdateBind(ctx, ignore_overdue, c);
  }
  void RecoverHangUp(const Context& ctx, const entity::Site& site) override {
    F().NewSiteBindPlanCmd()->RecoverHangUp(ctx, site);
  }

 private:
  // Attached after the billing graph may have been built.
  aggr::SitePlanBindFactory& F() {
    // Checked on every call: a switch made early starts to work once BuildPlanBinding has set
    // bind_factory, and until then its calls throw instead of dereferencing null.
    if (!p_.bind_factory) throw PlainError("套餐绑定服务未就绪");
    return *p_.bind_factory;
  }
  Plans& p_;
};

}  // namespace

std::unique_ptr<aggr::FlowSource> NewFlowSource(std::shared_ptr<repo::analytics::BigdataBill> client) {
  return std::make_unique<AnalyticsFlow>(std::move(client));
}

std::unique_ptr<aggr::BillPlanSwitch> NewBillPlanSwitch(Plans& plans) {
  return std::make_unique<EnginePlanSwitch>(plans);
}

void Billing::BillingJob(const Context& ctx) { task_factory->NewBillTaskBase()->Begin(ctx); }

std::unique_ptr<Billing> BuildBilling(data::Data& data, const Clock& clock, Accounts& accounts, Money& money,
                                      Plans& plans, Sites& sites, Dns& dns, BillingOptions opts) {
  // Unlike the plan switch and the suspension, the traffic source has no default, so a missing one
  // stops the build before anything is moved out of `opts`.
  if (!opts.flow) throw std::logic_error("billing: no traffic source");
  auto b = std::make_unique<Billing>();
  b->flow = std::move(opts.flow);
  b->plan_switch = opts.plan_switch ? std::move(opts.plan_switch) : NewBillPlanSwitch(plans);
  // The default captures the factory's raw pointer, so sites.factory must already be set and must
  // not be replaced while billing lives. Both branches yield a std::function, to which the lambda
  // converts.
  auto suspend = opts.suspend_site ? std::move(opts.suspend_site)
                                   : [f = sites.factory.get()](const Context& ctx, snowflake::SFID id) {
                                       f->NewSiteBase()->SuspendedSiteDo(ctx, id);
                                     };
  aggr::BillDeps deps{.tx = data,
                      .bills = *money.bill_factory,
                      .site_plans = *plans.site_plan_factory,
                      .plans = *plans.plans,
                      .wallet = *money.wallet,
                      .sites = *sites.repo,
                      .zone_records = *dns.origin_repo,
                      .users = *accounts.users,
                      .ledger = *money.ledger,
                      .news = *money.news,
                      .plan_switch = *b->plan_switch,
                      .flow = *b->flow,
                      .suspend_site = std::move(suspend),
                      .clock = clock};
  // `deps` is passed to both factories without a move: moving it here could leave the repayment
  // without its suspend_site callback.
  b->task_factory = std::make_unique<aggr::BillingTaskFactory>(deps, opts.mode);
  b->repay_factory = std::make_unique<aggr::BillRepayFactory>(deps);
  b->repay = b->repay_factory->NewBillRepayCmd();
  b->bill_uc = std::make_unique<biz::BillUseCase>(*money.bill_factory, *sites.repo, *plans.plans, *accounts.users,
                                                  *money.ledger);
  b->task_uc = std::make_unique<biz::BillTaskUseCase>(*b->task_factory, *b->repay_factory);
  return b;
}

}  // namespace qv::graph
