/*
 * Builds the bill run and the repayment of arrears over one set of stores borrowed from five other
 * modules. The constructor gathers those stores into a single BillDeps, gives it to both
 * factories, then puts use cases, services and routes on top. At run time control enters in three
 * ways: through the routes, through the clock job and through the RepayOverdueBill event. The job
 * and the event handler hold raw pointers into this object, so neither may fire after it is
 * destroyed.
 */
#include "internal/module/billing.h"

#include "internal/biz/aggr/bill_repay_event.h"
#include "internal/biz/aggr/bill_sources.h"
#include "internal/module/accounts.h"
#include "internal/module/dns.h"
#include "internal/module/money.h"
#include "internal/module/plans.h"
#include "internal/module/sites.h"
#include "internal/repo/analytics_repo.h"

namespace qv::module {

// Each run gets a fresh task from the factory, so this method keeps nothing from one hour to the
// next.
void Billing::BillingJob(const Context& ctx) { task_factory_->NewBillTaskBase()->Begin(ctx); }

Billing::Billing(Builder<Billing>& b) {
  auto& accounts = b.Need<Accounts>();
  auto& money = b.Need<Money>();
  auto& plans = b.Need<Plans>();
  auto& sites = b.Need<Sites>();
  auto& dns = b.Need<Dns>();
  // A traffic source supplied by the peers wins; an empty function falls back to the analytics
  // client. flow_ and plan_switch_ are dereferenced in the deps below, so both must be set first.
  flow_ = b.base.peers.traffic ? b.base.peers.traffic()
                              : aggr::NewAnalyticsFlow(repo::analytics::NewBigdataBill(b.base.config.bigdata));
  plan_switch_ = aggr::NewEnginePlanSwitch(sites.bind_factory());
  aggr::BillDeps deps{.tx = b.base.data,
                      .bills = money.bill_factory(),
                      .site_plans = plans.site_plan_factory(),
                      .plans = plans.plans(),
                      .wallet = money.wallet(),
                      .sites = sites.repo(),
                      .zone_records = dns.origin_repo(),
                      .users = accounts.users(),
                      .ledger = money.ledger(),
                      .news = money.news(),
                      .plan_switch = *plan_switch_,
                      .flow = *flow_,
                      .suspend_site = [f = &sites.factory()](const Context& ctx, snowflake::SFID id) {
                        // A new site object is made for each suspension; the factory belongs to
                        // Sites, which is built earlier and destroyed later than this module.
                        f->NewSiteBase()->SuspendedSiteDo(ctx, id);
                      },
                      .clock = b.base.clock};
  task_factory_ = std::make_unique<aggr::BillingTaskFactory>(deps, b.base.config.system_switch.bill_task_mode);
  repay_factory_ = std::make_unique<aggr::BillRepayFactory>(deps);
  // Made once and used for each event, unlike the bill task, which is new for each run.
  repay_ = repay_factory_->NewBillRepayCmd();
  bill_uc_ = std::make_unique<biz::BillUseCase>(money.bill_factory(), sites.repo(), plans.plans(), accounts.users(),
                                               money.ledger());
  task_uc_ = std::make_unique<biz::BillTaskUseCase>(*task_factory_, *repay_factory_);

  admin_bills_ = std::make_unique<service::admin::BillService>(*bill_uc_);
  admin_tasks_ = std::make_unique<service::admin::BillTaskService>(*task_uc_);
  customer_bills_ = std::make_unique<service::users::BillService>(*bill_uc_);
  service::admin::RegisterBillAdminRoutes(b.registry.admin, *admin_bills_, *admin_tasks_);
  service::users::RegisterBillCustomerRoutes(b.registry.user, *customer_bills_);
  b.registry.jobs.Add({.name = "billingJob",
                       .spec = std::string(kBillingSpec),
                       .run = [this](const Context& ctx) { BillingJob(ctx); },
                       .started = "计费任务开启",
                       .failed = "{}",
                       .bill_task = true});
  b.registry.events.On<aggr::events::RepayOverdueBill>(aggr::RechargeRepay{
      .repay = [r = repay_.get()](const Context& ctx, snowflake::SFID user) { r->RepayOverdueBill(ctx, user); }});
}

}  // namespace qv::module
