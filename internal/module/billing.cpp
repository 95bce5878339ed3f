#include "internal/module/billing.h"

#include "internal/biz/aggr/site_plan_bind.h"
#include "internal/module/accounts.h"
#include "internal/module/dns.h"
#include "internal/module/money.h"
#include "internal/module/plans.h"
#include "internal/module/sites.h"
#include "internal/repo/analytics_repo.h"

namespace qv::module {

namespace {

class AnalyticsFlow final : public aggr::FlowSource {
 public:
  explicit AnalyticsFlow(std::shared_ptr<repo::analytics::BigdataBill> c) : c_(std::move(c)) {}
  std::vector<aggr::FlowSubdomain> BillFlowTotal(const Context& ctx, int64_t start, int64_t end,
                                                 snowflake::SFID user_id, snowflake::SFID site_id) override {
    std::vector<aggr::FlowSubdomain> out;
    for (auto& x : c_->BillFlowTotal(ctx, repo::analytics::BillFlowTotalCmd{
                                              .startTm = start, .endTm = end, .userId = user_id, .siteId = site_id}))
      out.push_back({std::move(x.rawSite), x.bytes});
    return out;
  }

 private:
  std::shared_ptr<repo::analytics::BigdataBill> c_;
};

class EnginePlanSwitch final : public aggr::BillPlanSwitch {
 public:
  explicit EnginePlanSwitch(const aggr::SitePlanBindFactory& f) : f_(f) {}
  snowflake::SFID BuyTheBandwidth(const Context& ctx, const entity::Site& site, const entity::Plan& plan,
                                  const cmd::SitePlanUpdateBindCmd& c) override {
    return f_.NewSiteBindPlanCmd()->buyTheBandwidth(ctx, site, plan, c);
  }
  void UpdateBind(const Context& ctx, bool ignore_overdue, const cmd::SitePlanUpdateBindCmd& c) override {
    f_.NewSiteBindPlanCmd()->UpdateBind(ctx, ignore_overdue, c);
  }
  void RecoverHangUp(const Context& ctx, const entity::Site& site) override {
    f_.NewSiteBindPlanCmd()->RecoverHangUp(ctx, site);
  }

 private:
  const aggr::SitePlanBindFactory& f_;
};

}  // namespace

std::unique_ptr<aggr::FlowSource> NewFlowSource(std::shared_ptr<repo::analytics::BigdataBill> client) {
  return std::make_unique<AnalyticsFlow>(std::move(client));
}

void Billing::BillingJob(const Context& ctx) { task_factory->NewBillTaskBase()->Begin(ctx); }

Billing::Billing(Builder& b) {
  auto& accounts = b.Need<Accounts>("accounts");
  auto& money = b.Need<Money>("money");
  auto& plans = b.Need<Plans>("plans");
  auto& sites = b.Need<Sites>("sites");
  auto& dns = b.Need<Dns>("dns");
  flow = b.base.peers.traffic ? b.base.peers.traffic()
                              : NewFlowSource(repo::analytics::NewBigdataBill(b.base.config.bigdata));
  plan_switch = std::make_unique<EnginePlanSwitch>(*sites.bind_factory);
  aggr::BillDeps deps{.tx = b.base.data,
                      .bills = *money.bill_factory,
                      .site_plans = *plans.site_plan_factory,
                      .plans = *plans.plans,
                      .wallet = *money.wallet,
                      .sites = *sites.repo,
                      .zone_records = *dns.origin_repo,
                      .users = *accounts.users,
                      .ledger = *money.ledger,
                      .news = *money.news,
                      .plan_switch = *plan_switch,
                      .flow = *flow,
                      .suspend_site = [f = sites.factory.get()](const Context& ctx, snowflake::SFID id) {
                        f->NewSiteBase()->SuspendedSiteDo(ctx, id);
                      },
                      .clock = b.base.clock};
  task_factory = std::make_unique<aggr::BillingTaskFactory>(deps, b.base.config.system_switch.bill_task_mode);
  repay_factory = std::make_unique<aggr::BillRepayFactory>(deps);
  repay = repay_factory->NewBillRepayCmd();
  bill_uc = std::make_unique<biz::BillUseCase>(*money.bill_factory, *sites.repo, *plans.plans, *accounts.users,
                                               *money.ledger);
  task_uc = std::make_unique<biz::BillTaskUseCase>(*task_factory, *repay_factory);

  admin_bills = std::make_unique<service::admin::BillService>(*bill_uc);
  admin_tasks = std::make_unique<service::admin::BillTaskService>(*task_uc);
  customer_bills = std::make_unique<service::users::BillService>(*bill_uc);
  service::admin::RegisterBillAdminRoutes(b.registry.admin, *admin_bills, *admin_tasks);
  service::users::RegisterBillCustomerRoutes(b.registry.user, *customer_bills);
  b.registry.jobs.billing = [this](const Context& ctx) { BillingJob(ctx); };
  b.registry.events.repay_overdue_bill = [r = repay.get()](const Context& ctx, snowflake::SFID user) {
    r->RepayOverdueBill(ctx, user);
  };
}

}  // namespace qv::module
