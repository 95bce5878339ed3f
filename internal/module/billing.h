#pragma once
// The hourly billing run, the repayment of arrears (the "recharge" event), and the bill routes.
#include <memory>

#include "internal/biz/aggr/bill_repay.h"
#include "internal/biz/aggr/bill_run.h"
#include "internal/biz/bill_usecase.h"
#include "internal/module/module.h"
#include "internal/service/admin/bill_service.h"
#include "internal/service/users/bill_service.h"

namespace qv::repo::analytics {
class BigdataBill;
}

namespace qv::module {

// The analytics client's traffic totals as the run reads them.
std::unique_ptr<aggr::FlowSource> NewFlowSource(std::shared_ptr<repo::analytics::BigdataBill> client);

// Members in build order: later ones use earlier ones and are destroyed first.
struct Billing final : Module {
  explicit Billing(Builder& b);

  std::unique_ptr<aggr::FlowSource> flow;
  std::unique_ptr<aggr::BillPlanSwitch> plan_switch;
  std::unique_ptr<aggr::BillingTaskFactory> task_factory;
  std::unique_ptr<aggr::BillRepayFactory> repay_factory;
  std::unique_ptr<aggr::BillRepayCmd> repay;  // the "recharge" consumer's
  std::unique_ptr<biz::BillUseCase> bill_uc;
  std::unique_ptr<biz::BillTaskUseCase> task_uc;
  std::unique_ptr<service::admin::BillService> admin_bills;
  std::unique_ptr<service::admin::BillTaskService> admin_tasks;
  std::unique_ptr<service::users::BillService> customer_bills;

  // The hourly job: a new run over the factory.
  void BillingJob(const Context& ctx);
};

}  // namespace qv::module
