/*
 * Drives the clock server and its scheduler with a fake clock, so that cron times pass without
 * waiting. Most server tests build a set of jobs, call Start, then move the clock and tick by
 * hand, checking counters and captured log lines. The scheduler tests use a Scheduler directly,
 * one of them with its real loop.
 */
#include "internal/clock/clock_server.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "internal/clock/test_util.h"
#include "internal/constant/texts/errors.h"

namespace qv::server {
namespace {

using testing::At;
using testing::LogCapture;
using testing::ScopedTZ;

// Each test sets switch_ before calling Start, because later changes have no effect on the running
// server. The counters are atomic since a tick may run jobs on other threads.
class ClockServerTest : public ::testing::Test {
 protected:
  ScopedTZ tz_{"Asia/Shanghai"};
  // At gives Unix seconds and the clock takes milliseconds, hence the factor 1000. The time is ten
  // seconds before the half-hour name server check.
  FakeClock clock_{At(2024, 3, 11, 10, 29, 50) * 1000};
  LogCapture logs_;
  conf::SystemSwitch switch_;
  std::atomic<int> billing_{0}, balance_{0}, renew_{0}, ns_{0};

  using Fn = std::function<void(const Context&)>;
  // The service's four jobs as their modules register them, running the functions given (empty:
  // not registered).
  static ClockJobs Jobs(Fn billing, Fn balance_warn, Fn auto_renew, Fn ns_check) {
    ClockJobs jobs;
    if (billing)
      jobs.Add({.name = "billingJob", .spec = "0 5 */1 * * ?", .run = billing, .started = "计费任务开启",
                .failed = "{}", .bill_task = true});
    if (balance_warn)
      jobs.Add({.name = "balanceWarnJob", .spec = "0 0 10 * * ?", .run = balance_warn, .started = "费用预警通知",
                .failed = "定时费用预警通知失败:{}"});
    // No `failed` text here, so an exception from this job passes through RunJob to the scheduler.
    if (auto_renew) jobs.Add({.name = "autoRenewJob", .spec = "0 0 0 * * ?", .run = auto_renew, .started = "证书自动申请通知"});
    if (ns_check)
      jobs.Add({.name = "nsCheckJob", .spec = "0 */30 * * * ?", .run = ns_check, .started = "ns检查更新任务开始 job",
                .failed = "ns检查更新任务失败 job :{}", .finished = "ns检查更新任务结束 job", .at_start = true,
                .start_failed = "ns检查更新任务失败:{}"});
    return jobs;
  }
  ClockJobs CountingJobs() {
    return Jobs([this](const Context&) { ++billing_; }, [this](const Context&) { ++balance_; },
                [this](const Context&) { ++renew_; }, [this](const Context&) { ++ns_; });
  }
  // With run_loop off nothing fires between ticks, so the counts depend only on TickAt.
  std::unique_ptr<ClockServer> Server(ClockJobs jobs) {
    return std::make_unique<ClockServer>(switch_, clock_, std::move(jobs), ClockOptions{.run_loop = false});
  }
  // WaitIdle lets the jobs started by the tick finish before the test reads their counters.
  void TickAt(int64_t when) {
    clock_.Set(when * 1000);
    srv_->scheduler().Tick();
    srv_->scheduler().WaitIdle();
  }
  std::unique_ptr<ClockServer> srv_;
};

TEST_F(ClockServerTest, StartChecksNameServersOnceThenSchedulesFourJobs) {
  switch_.enable_bill_task = true;
  srv_ = Server(CountingJobs());
  srv_->Start(Context::Background());
  EXPECT_EQ(ns_.load(), 1) << "the first check runs inside Start";
  EXPECT_EQ(logs_.Count("定时任务服务启动"), 1);

  // The entries come in the order they were added: the three ordinary jobs, then the at-start one.
  // Here that equals the registration order because nsCheckJob is registered last.
  auto entries = srv_->scheduler().Entries();
  ASSERT_EQ(entries.size(), 4u);
  const std::pair<const char*, int64_t> want[] = {
      {"billingJob", At(2024, 3, 11, 11, 5, 0)},
      {"balanceWarnJob", At(2024, 3, 12, 10, 0, 0)},
      {"autoRenewJob", At(2024, 3, 12, 0, 0, 0)},
      {"nsCheckJob", At(2024, 3, 11, 10, 30, 0)},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].name, want[i].first);
    EXPECT_EQ(entries[i].next, want[i].second) << want[i].first;
  }

  // Started at 10:29:50: checks again at 10:30:00.
  TickAt(At(2024, 3, 11, 10, 29, 59));
  EXPECT_EQ(ns_.load(), 1);
  // Only now do the `started` and `finished` lines appear: the run inside Start bypasses RunJob
  // and logs neither.
  TickAt(At(2024, 3, 11, 10, 30, 0));
  EXPECT_EQ(ns_.load(), 2);
  EXPECT_EQ(logs_.Count("ns检查更新任务开始 job"), 1);
  EXPECT_EQ(logs_.Count("ns检查更新任务结束 job"), 1);

  // By midnight billing has been due since 11:05 and the name server check since 11:00, yet each
  // runs once, taking ns_ from 2 to 3. The balance warning is not due until 10:00.
  TickAt(At(2024, 3, 12, 0, 0, 0));  // missed firings collapse into one each
  EXPECT_EQ(renew_.load(), 1);
  EXPECT_EQ(billing_.load(), 1);
  EXPECT_EQ(ns_.load(), 3);
  EXPECT_EQ(balance_.load(), 0);
  EXPECT_EQ(logs_.Count("证书自动申请通知"), 1);

  TickAt(At(2024, 3, 12, 10, 0, 0));
  EXPECT_EQ(balance_.load(), 1);
  EXPECT_EQ(logs_.Count("费用预警通知"), 1);
}

TEST_F(ClockServerTest, BillingFlagIsReadAtStart) {
  for (bool enabled : {false, true}) {
    // A fresh capture for each pass, so the lines of the first pass are not counted in the second.
    LogCapture logs;
    billing_ = 0;
    switch_.enable_bill_task = enabled;
    srv_ = Server(CountingJobs());
    srv_->Start(Context::Background());
    switch_.enable_bill_task = !enabled;  // copied at Start
    TickAt(At(2024, 3, 11, 11, 5, 0));
    EXPECT_EQ(billing_.load(), enabled ? 1 : 0) << enabled;
    EXPECT_EQ(logs.Count("计费任务开启"), enabled ? 1 : 0) << enabled;
    // Back to 10:29:50, so the next server again schedules billing for 11:05.
    clock_.Set(At(2024, 3, 11, 10, 29, 50) * 1000);
  }
}

TEST_F(ClockServerTest, FailuresAreLoggedAndJobsStayScheduled) {
  switch_.enable_bill_task = true;
  // Takes whatever arguments it is given, so one lambda serves all four jobs.
  auto boom = [](auto&&...) { throw PlainError("boom"); };
  srv_ = Server(Jobs(boom, boom, boom, boom));
  srv_->Start(Context::Background());
  // This is the `start_failed` text; the `failed` text of the same job has " job " before the
  // colon and is counted separately below.
  EXPECT_EQ(logs_.Count("ns检查更新任务失败:boom"), 1);
  ASSERT_EQ(srv_->scheduler().Entries().size(), 4u) << "a failed first check does not stop start";

  TickAt(At(2024, 3, 12, 10, 0, 0));
  EXPECT_EQ(logs_.Count("ns检查更新任务失败 job :boom"), 1);
  EXPECT_EQ(logs_.Count("定时费用预警通知失败:boom"), 1);
  EXPECT_EQ(logs_.Count("定时任务执行异常"), 1) << "auto renew: caught by the scheduler";
  // Billing's `failed` is just "{}", so its log line is the bare error message.
  EXPECT_EQ(logs_.Count("msg=boom"), 1) << "billing";

  // One day later each job is due again, so the counts going from 1 to 2 show that a failure does
  // not remove the entry.
  TickAt(At(2024, 3, 13, 10, 0, 0));
  EXPECT_EQ(logs_.Count("定时费用预警通知失败:boom"), 2);
  EXPECT_EQ(logs_.Count("定时任务执行异常"), 2);
}

// An empty function leaves its job out of the list, and the server starts with what remains.
TEST_F(ClockServerTest, MissingJobsAreNotRegistered) {
  srv_ = Server(Jobs({}, {}, [this](const Context&) { ++renew_; }, {}));
  srv_->Start(Context::Background());
  auto entries = srv_->scheduler().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "autoRenewJob");
}

TEST_F(ClockServerTest, JobsRunByNameAsScheduled) {
  srv_ = Server(CountingJobs());
  srv_->Start(Context::Background());
  // No tick is needed: Run calls the job on the test's own thread, so the counter can be read at
  // once.
  srv_->Run("balanceWarnJob");
  srv_->Run("billingJob");  // enable_bill_task unset
  EXPECT_EQ(balance_.load(), 1);
  EXPECT_EQ(logs_.Count("费用预警通知"), 1);
  EXPECT_EQ(billing_.load(), 0);
  EXPECT_EQ(logs_.Count("计费任务开启"), 0);
  // Names are compared whole, so the beginning of "billingJob" finds nothing.
  EXPECT_THROW(srv_->Run("billing"), std::out_of_range);
}

TEST(ClockJobs, ANameRegisteredTwiceIsRefused) {
  ClockJobs jobs;
  jobs.Add({.name = "billingJob", .spec = "0 5 */1 * * ?", .run = [](const Context&) {}});
  try {
    jobs.Add({.name = "billingJob", .spec = "0 0 * * * ?", .run = [](const Context&) {}});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "clock job registered twice: billingJob");
  }
  // The duplicate is refused before the list is touched, so the first registration stays.
  EXPECT_EQ(jobs.list().size(), 1u);
}

TEST_F(ClockServerTest, JobsGetTheStartContext) {
  Context app = Context::Background().WithValue("app", std::string("ctx"));
  std::string seen;
  // The name server job runs inside Start, so `seen` is filled without a tick.
  srv_ = Server(Jobs({}, {}, {}, [&](const Context& c) { seen = *c.Value<std::string>("app"); }));
  srv_->Start(app);
  EXPECT_EQ(seen, "ctx");
}

class SchedulerTest : public ::testing::Test {
 protected:
  ScopedTZ tz_{"Asia/Shanghai"};
  FakeClock clock_{At(2024, 3, 11, 10, 0, 1) * 1000};
  LogCapture logs_;
};

// The gate holds the first run open while a second firing comes due. That one is dropped with a
// log line, not queued: after the release the count is still 1, and only the 10:00:30 firing makes
// it 2.
TEST_F(SchedulerTest, ARunningJobIsSkippedNotRunTwice) {
  Scheduler s(clock_);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> runs{0}, concurrent{0}, max_concurrent{0};
  s.Add("slow", "*/10 * * * * ?", [&] {
    int now = ++concurrent;
    // Stays at 1 unless two runs overlap.
    max_concurrent = std::max(max_concurrent.load(), now);
    ++runs;
    gate.wait();
    --concurrent;
  });

  clock_.Set(At(2024, 3, 11, 10, 0, 10) * 1000);
  s.Tick();
  clock_.Set(At(2024, 3, 11, 10, 0, 20) * 1000);
  s.Tick();
  EXPECT_EQ(logs_.Count("跳过本次执行"), 1);
  EXPECT_TRUE(s.Entries()[0].running);
  // The gate stays open from here on, so the later run passes it without waiting.
  release.set_value();
  s.WaitIdle();
  EXPECT_EQ(runs.load(), 1);

  clock_.Set(At(2024, 3, 11, 10, 0, 30) * 1000);
  s.Tick();
  s.WaitIdle();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(max_concurrent.load(), 1);
}

TEST_F(SchedulerTest, LoopFiresDueJobs) {
  // Declared outside the block so that it outlives the scheduler whose job sets it.
  std::promise<void> ran;
  {
    Scheduler s(clock_);
    s.Add("job", "0 * * * * ?", [&] { ran.set_value(); });
    // Set before the loop starts, so the job added at 10:00:01 is already due. The clock then
    // stands still, and the promise, which can be set only once, is not set again.
    clock_.Set(At(2024, 3, 11, 10, 1, 0) * 1000);
    s.Start();
    // The limit is real time, unlike the fake clock.
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }  // the destructor stops and joins
  EXPECT_THROW(Scheduler(clock_).Add("bad", "0 0 25 * * ?", [] {}), cron::ExprError);
}

}  // namespace
}  // namespace qv::server
