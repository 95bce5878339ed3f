#pragma once
// The clock server: the service's four scheduled jobs. The work of each job belongs to its
// subsystem and is handed in as a function; a job whose function is empty is not registered.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/conf/conf.h"
#include "internal/server/clock/scheduler.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"
#include "pkg/runner/server.h"

namespace qv::server {

inline constexpr std::string_view kBillingSpec = "0 5 */1 * * ?";      // minute 5 of every hour
inline constexpr std::string_view kBalanceWarnSpec = "0 0 10 * * ?";  // 10:00 every day
inline constexpr std::string_view kAutoRenewSpec = "0 0 0 * * ?";     // midnight
inline constexpr std::string_view kNsCheckSpec = "0 */30 * * * ?";    // minutes 0 and 30

// Each function throws to report a failure; the job logs it.
struct ClockJobs {
  // Builds a new billing task and runs its Begin.
  std::function<void(const Context&)> billing{};
  // BalanceWarnJob of the one wallet aggregate the jobs share.
  std::function<void(const Context&)> balance_warn{};
  // AutoRenew of the certificate engine.
  std::function<void()> auto_renew{};
  // NsCheckTask of a new site aggregate.
  std::function<void(const Context&)> ns_check{};
};

struct ClockOptions {
  bool run_loop = true;  // false: the scheduler fires only on Tick() (tests)
};

class ClockServer : public runner::Server {
 public:
  ClockServer(const conf::SystemSwitch& system_switch, const Clock& clock, ClockJobs jobs, ClockOptions opts = {});

  // Registers the jobs (an invalid expression throws cron::ExprError), runs the name-server
  // check once, then starts the scheduler. Returns once that first check has finished.
  void Start(const Context& ctx) override;
  // Jobs keep running until the process ends; the destructor stops the scheduler.
  void Stop(const Context& ctx) override {}

  Scheduler& scheduler() { return scheduler_; }

  // Runs one job as the scheduler does (logging included).
  void RunBilling();
  void RunBalanceWarn();
  void RunAutoRenew();
  void RunNsCheck();

 private:
  const conf::SystemSwitch& system_switch_;
  ClockJobs jobs_;
  ClockOptions opts_;
  bool enable_bill_task_ = false;  // copied at Start
  Context ctx_ = Context::Background();
  Scheduler scheduler_;
};

}  // namespace qv::server
