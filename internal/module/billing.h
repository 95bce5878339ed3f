#pragma once
// The hourly billing run, the repayment of arrears (the "recharge" event), and the bill routes.
#include <memory>

#include "internal/biz/aggr/bill_repay.h"
#include "internal/biz/aggr/bill_run.h"
#include "internal/biz/bill_usecase.h"
#include "internal/module/module.h"
#include "internal/service/admin/bill_service.h"
#include "internal/service/users/bill_service.h"

namespace qv::module {

inline constexpr std::string_view kBillingSpec = "0 5 */1 * * ?";  // minute 5 of every hour

struct Accounts;
struct Money;
struct Plans;
struct Sites;
struct Dns;

// Members in build order: later ones use earlier ones and are destroyed first.
struct Billing final : Module {
  static constexpr std::string_view kName = "billing";
  using Needs = std::tuple<Accounts, Money, Plans, Sites, Dns>;
  explicit Billing(Builder<Billing>& b);

  // The hourly job: a new run over the factory.
  void BillingJob(const Context& ctx);

  aggr::BillingTaskFactory& task_factory() const { return *task_factory_; }
  aggr::BillRepayFactory& repay_factory() const { return *repay_factory_; }

 private:
  std::unique_ptr<aggr::FlowSource> flow_;
  std::unique_ptr<aggr::BillPlanSwitch> plan_switch_;
  std::unique_ptr<aggr::BillingTaskFactory> task_factory_;
  std::unique_ptr<aggr::BillRepayFactory> repay_factory_;
  std::unique_ptr<aggr::BillRepayCmd> repay_;  // the "recharge" consumer's
  std::unique_ptr<biz::BillUseCase> bill_uc_;
  std::unique_ptr<biz::BillTaskUseCase> task_uc_;
  std::unique_ptr<service::admin::BillService> admin_bills_;
  std::unique_ptr<service::admin::BillTaskService> admin_tasks_;
  std::unique_ptr<service::users::BillService> customer_bills_;
};

}  // namespace qv::module
