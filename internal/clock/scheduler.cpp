/*
 * Fires jobs from one loop thread, which calls Tick and then sleeps on cv_ until the earliest due
 * time; every due job gets a thread of its own. mu_ guards the entry list and stop_, while an
 * entry's running flag is atomic because the job thread clears it without the lock. Stopping is
 * final: once stop_ is set, Start does nothing.
 */
#include "internal/clock/scheduler.h"

#include <algorithm>
#include <chrono>

#include "pkg/log/log.h"

namespace qv::server {

Scheduler::Scheduler(const Clock& clock) : clock_(clock) {}

Scheduler::~Scheduler() {
  Stop();
  WaitIdle();
}

void Scheduler::Add(std::string name, std::string_view expr, Job job) {
  // Parsed before the insertion, so a bad expression throws without leaving an entry behind.
  cron::Schedule s = cron::Schedule::Parse(expr);
  std::lock_guard lk(mu_);
  Entry& e = entries_.emplace_back();
  e.name = std::move(name);
  e.schedule = s;
  e.job = std::move(job);
  e.next = s.Next(clock_.NowUnix());
  if (!e.next) log::Warn("定时任务没有可执行的时间", {{"job", e.name}, {"expr", expr}});
  cv_.notify_all();
}

void Scheduler::Start() {
  std::lock_guard lk(mu_);
  if (loop_.joinable() || stop_) return;
  loop_ = std::thread([this] { Loop(); });
}

void Scheduler::Stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joined without mu_, which Loop needs to see stop_. The id test keeps the loop thread from
  // joining itself.
  if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
}

void Scheduler::Tick() {
  std::lock_guard lk(mu_);
  const int64_t now_ms = clock_.NowUnixMilli();
  for (Entry& e : entries_) {
    if (!e.next || *e.next * 1000 > now_ms) continue;
    // From now, not from the missed time: after a pause or a clock step the job fires once.
    e.next = e.schedule.Next(now_ms / 1000);
    Fire(e);
  }
}

void Scheduler::Fire(Entry& e) {
  if (e.running.load()) {
    log::Warn("定时任务上次执行尚未结束，跳过本次执行", {{"job", e.name}});
    return;
  }
  if (e.run.joinable()) e.run.join();  // the previous run has returned
  e.running = true;
  // The reference stays valid because std::list never moves its elements when more are added.
  e.run = std::thread([&e] {
    try {
      e.job();
    } catch (const std::exception& ex) {
      log::Error("定时任务执行异常", {{"job", e.name}, {"error", ex.what()}});
    } catch (...) {
      log::Error("定时任务执行异常", {{"job", e.name}, {"error", "unknown"}});
    }
    e.running = false;
  });
}

void Scheduler::Loop() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    lk.unlock();
    Tick();
    lk.lock();
    // Stop may have notified while mu_ was free, and that wake-up would be lost.
    if (stop_) break;
    int64_t now_ms = clock_.NowUnixMilli();
    // Wake at the earliest firing, and at least every second so a stepped wall clock is noticed.
    int64_t wait_ms = 1000;
    for (const Entry& e : entries_)
      if (e.next) wait_ms = std::min(wait_ms, *e.next * 1000 - now_ms);
    // An entry due at 100 s with the clock at 99400 ms waits 600 ms; an overdue one gives a
    // negative wait, raised to 1.
    cv_.wait_for(lk, std::chrono::milliseconds(std::max<int64_t>(wait_ms, 1)));
  }
}

std::vector<Scheduler::EntryInfo> Scheduler::Entries() const {
  std::lock_guard lk(mu_);
  std::vector<EntryInfo> out;
  for (const Entry& e : entries_) out.push_back({e.name, e.next, e.running.load()});
  return out;
}

void Scheduler::WaitIdle() {
  std::lock_guard lk(mu_);
  for (Entry& e : entries_)
    if (e.run.joinable()) e.run.join();
}

}  // namespace qv::server
