#pragma once
// The clock server: runs the scheduled jobs the modules register. The work of each job belongs to
// its subsystem; the registration says how its runs are logged.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/clock/scheduler.h"
#include "internal/conf/conf.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"
#include "pkg/runner/server.h"

namespace qv::server {

struct ClockJob {
  std::string name;  // the scheduler's entry, unique ("billingJob")
  std::string spec;  // cron expression with seconds
  std::function<void(const Context&)> run;  // throws to report a failure
  // Log lines of a scheduled run: `started` before it, `finished` after it (empty: none), and a
  // failure as `failed` with "{}" for the error (empty: not caught, the scheduler logs it).
  std::string started;
  std::string failed;
  std::string finished;
  // Runs only when enable_bill_task was set at Start.
  bool bill_task = false;
  // Also runs once inside Start, before Start returns; a failure is logged as `start_failed`.
  bool at_start = false;
  std::string start_failed;
};

// The jobs as the modules register them, in registration order.
class ClockJobs {
 public:
  // Throws std::runtime_error naming a job registered twice.
  void Add(ClockJob job);
  const std::vector<ClockJob>& list() const { return jobs_; }

 private:
  std::vector<ClockJob> jobs_;
};

struct ClockOptions {
  bool run_loop = true;  // false: the scheduler fires only on Tick() (tests)
};

class ClockServer : public runner::Server {
 public:
  ClockServer(const conf::SystemSwitch& system_switch, const Clock& clock, ClockJobs jobs, ClockOptions opts = {});

  // Schedules the jobs (an invalid expression throws cron::ExprError), runs the at-start ones once
  // (scheduled after the others), then starts the scheduler. Returns once those runs have finished.
  void Start(const Context& ctx) override;
  // Jobs keep running until the process ends; the destructor stops the scheduler.
  void Stop(const Context& ctx) override {}

  Scheduler& scheduler() { return scheduler_; }

  // Runs the job named `name` as the scheduler does (logging included); throws std::out_of_range
  // for a name no job has.
  void Run(std::string_view name);

 private:
  void RunJob(const ClockJob& job);

  const conf::SystemSwitch& system_switch_;
  ClockJobs jobs_;
  ClockOptions opts_;
  bool enable_bill_task_ = false;  // copied at Start
  Context ctx_ = Context::Background();
  Scheduler scheduler_;
};

}  // namespace qv::server
