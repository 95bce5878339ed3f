/*
 * Registers the supplied jobs with a scheduler and wraps them with logging, so that a
 * std::exception from a billing, balance or name-server run does not reach the scheduler. Start
 * stores the context and billing switch before registering, as the Run methods read both.
 */
#include "internal/server/clock/clock_server.h"

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::server {

// The switch is kept by reference and must live at least until Start reads it.
ClockServer::ClockServer(const conf::SystemSwitch& system_switch, const Clock& clock, ClockJobs jobs,
                         ClockOptions opts)
    : system_switch_(system_switch), jobs_(std::move(jobs)), opts_(opts), scheduler_(clock) {}

void ClockServer::Start(const Context& ctx) {
  log::Info("定时任务服务启动");
  ctx_ = ctx;
  enable_bill_task_ = system_switch_.enable_bill_task;

  if (jobs_.billing) scheduler_.Add("billingJob", kBillingSpec, [this] { RunBilling(); });
  if (jobs_.balance_warn) scheduler_.Add("balanceWarnJob", kBalanceWarnSpec, [this] { RunBalanceWarn(); });
  if (jobs_.auto_renew) scheduler_.Add("autoRenewJob", kAutoRenewSpec, [this] { RunAutoRenew(); });

  // The first check runs on the calling thread before the loop starts. Its failure is only logged,
  // and the job is registered all the same.
  if (jobs_.ns_check) {
    try {
      jobs_.ns_check(ctx_);
    } catch (const std::exception& e) {
      log::Error(fmt::format("ns检查更新任务失败:{}", e.what()));
    }
    scheduler_.Add("nsCheckJob", kNsCheckSpec, [this] { RunNsCheck(); });
  }

  if (opts_.run_loop) scheduler_.Start();
}

void ClockServer::RunBilling() {
  // The switch is tested per run, not at registration: a disabled billing job stays scheduled but
  // returns without logging.
  if (!enable_bill_task_ || !jobs_.billing) return;
  log::Info("计费任务开启");
  try {
    jobs_.billing(ctx_);
  } catch (const std::exception& e) {
    log::Error(e.what());
  }
}

void ClockServer::RunBalanceWarn() {
  if (!jobs_.balance_warn) return;
  log::Info("费用预警通知");
  try {
    jobs_.balance_warn(ctx_);
  } catch (const std::exception& e) {
    log::Error(fmt::format("定时费用预警通知失败:{}", e.what()));
  }
}

void ClockServer::RunAutoRenew() {
  if (!jobs_.auto_renew) return;
  log::Info("证书自动申请通知");
  jobs_.auto_renew();  // reports its own failures; anything thrown is logged by the scheduler
}

void ClockServer::RunNsCheck() {
  if (!jobs_.ns_check) return;
  log::Info("ns检查更新任务开始 job");
  try {
    jobs_.ns_check(ctx_);
  } catch (const std::exception& e) {
    log::Error(fmt::format("ns检查更新任务失败 job :{}", e.what()));
  }
  log::Info("ns检查更新任务结束 job");
}

}  // namespace qv::server
