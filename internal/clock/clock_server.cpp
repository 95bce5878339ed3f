/*
 * Holds the list of registered jobs and drives them through one path, RunJob, whether the
 * scheduler fires them or Run names them. Start must come first, as it copies the context and the
 * billing switch that RunJob reads and hands the jobs to the scheduler.
 */
#include "internal/clock/clock_server.h"

#include <stdexcept>

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::server {

void ClockJobs::Add(ClockJob job) {
  for (const auto& j : jobs_)
    if (j.name == job.name) throw std::runtime_error("clock job registered twice: " + job.name);
  jobs_.push_back(std::move(job));
}

ClockServer::ClockServer(const conf::SystemSwitch& system_switch, const Clock& clock, ClockJobs jobs,
                         ClockOptions opts)
    : system_switch_(system_switch), jobs_(std::move(jobs)), opts_(opts), scheduler_(clock) {}

void ClockServer::Start(const Context& ctx) {
  log::Info("定时任务服务启动");
  ctx_ = ctx;
  enable_bill_task_ = system_switch_.enable_bill_task;

  // The callbacks keep references into jobs_, which must therefore not change once Start has run.
  for (const auto& job : jobs_.list())
    if (!job.at_start) scheduler_.Add(job.name, job.spec, [this, &job] { RunJob(job); });

  for (const auto& job : jobs_.list()) {
    if (!job.at_start) continue;
    try {
      job.run(ctx_);
    } catch (const std::exception& e) {
      log::Error(fmt::format(fmt::runtime(job.start_failed), e.what()));
    }
    // Added after the first run even when that run threw, so the two cannot overlap.
    scheduler_.Add(job.name, job.spec, [this, &job] { RunJob(job); });
  }

  if (opts_.run_loop) scheduler_.Start();
}

void ClockServer::Run(std::string_view name) {
  for (const auto& job : jobs_.list())
    if (job.name == name) return RunJob(job);
  throw std::out_of_range("no clock job " + std::string(name));
}

void ClockServer::RunJob(const ClockJob& job) {
  if (job.bill_task && !enable_bill_task_) return;
  if (!job.started.empty()) log::Info(job.started);
  if (job.failed.empty()) {
    // An exception leaves from here and skips `finished`; with `failed` set, `finished` is logged
    // after a failure too.
    job.run(ctx_);
  } else {
    try {
      job.run(ctx_);
    } catch (const std::exception& e) {
      log::Error(fmt::format(fmt::runtime(job.failed), e.what()));
    }
  }
  if (!job.finished.empty()) log::Info(job.finished);
}

}  // namespace qv::server
