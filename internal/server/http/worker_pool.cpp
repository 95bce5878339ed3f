#include "internal/server/http/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "pkg/context/blocking.h"
#include "pkg/log/log.h"
#include "pkg/runner/cpus.h"

namespace qv::server::http {

namespace {
// The grower stays awake this long after the queue emptied, so that steady load does not wake it
// for every task.
constexpr auto kGrowerLinger = std::chrono::milliseconds(100);
// A queued task waits no longer than this for a busy thread before a sleeping one is woken.
constexpr auto kWakeAfter = std::chrono::microseconds(200);
}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit, std::chrono::milliseconds idle, std::size_t core)
    : limit_(queue_limit),
      max_threads_(threads == 0 ? 1 : threads),
      core_(std::min(max_threads_, core == 0 ? std::size_t{runner::UsableCpus()} : core)),
      idle_timeout_(idle) {}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Join(ThreadList& ended) {
  for (auto& w : ended)
    if (w.thread.joinable()) w.thread.join();
  ended.clear();
}

bool WorkerPool::StartThread() {
  try {
    auto it = threads_.emplace(threads_.end());
    it->pool = this;
    // The new thread reads `it` only under the lock, so after this assignment.
    try {
      it->thread = std::thread([this, it] { Loop(it); });
    } catch (...) {
      threads_.erase(it);
      throw;
    }
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool WorkerPool::MayStart() const {
  return queue_.size() > idle_ && threads_.size() < max_threads_ && threads_.size() - blocked_ < core_;
}

bool WorkerPool::TrySubmit(std::function<void()> task) {
  ThreadList ended;
  bool wake = false, wake_grower = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= limit_) return false;
    queue_.push_back({std::move(task), Clock::now()});
    ended.swap(ended_);
    if (MayStart() && !StartThread() && threads_.empty()) {
      queue_.pop_back();
      Join(ended);
      return false;
    }
    // A sleeping thread is woken when few are busy or tasks pile up; else a busy one takes the
    // task when it is done, which costs no wake-up. The grower wakes one if the task waits long.
    wake = idle_ > 0 && (active_ - blocked_ < 2 || queue_.size() > 1 ||
                         Clock::now() - queue_.front().queued > kWakeAfter);
    if (!wake && idle_ > 0) wake_grower = StartGrower();
  }
  if (wake) cv_.notify_one();
  if (wake_grower) grow_cv_.notify_one();
  Join(ended);
  return true;
}

void WorkerPool::OnBlocking(void* arg, bool blocked) {
  auto* w = static_cast<Worker*>(arg);
  WorkerPool& p = *w->pool;
  bool wake = false;
  {
    std::lock_guard lock(p.mu_);
    w->blocked = blocked;
    if (!blocked) {
      --p.blocked_;
      return;
    }
    ++p.blocked_;
    if (p.queue_.empty() || p.closed_) return;
    // The tasks this thread would have taken next go to another.
    wake = p.idle_ > 0;
    if (!wake && p.MayStart()) p.StartThread();
  }
  if (wake) p.cv_.notify_one();
}

bool WorkerPool::StartGrower() {
  if (grower_.joinable()) return grow_parked_;
  try {
    grower_ = std::thread([this] { Grow(); });
  } catch (const std::system_error&) {
    log::Error("worker pool: cannot start its grower", {});
  }
  return false;
}

void WorkerPool::Grow() {
  std::unique_lock lock(mu_);
  auto last_work = Clock::now();
  while (!closed_) {
    if (!queue_.empty()) {
      auto now = Clock::now();
      last_work = now;
      if (now - queue_.front().queued >= kWakeAfter) {
        if (idle_ > 0) cv_.notify_one();
        else if (MayStart()) StartThread();  // the system was short of threads before
      }
      grow_cv_.wait_for(lock, kWakeAfter);
    } else if (Clock::now() - last_work < kGrowerLinger) {
      grow_cv_.wait_for(lock, kGrowerLinger);
    } else {
      grow_parked_ = true;
      grow_cv_.wait(lock);
      grow_parked_ = false;
      last_work = Clock::now();
    }
  }
}

void WorkerPool::Shutdown() {
  ThreadList all;
  std::thread grower;
  {
    std::lock_guard lock(mu_);
    closed_ = true;  // from here no thread moves itself between the lists
    all.splice(all.end(), threads_);
    all.splice(all.end(), ended_);
    grower.swap(grower_);
  }
  cv_.notify_all();
  grow_cv_.notify_all();
  if (grower.joinable()) grower.join();
  Join(all);
}

bool WorkerPool::Drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  closed_ = true;
  cv_.notify_all();
  grow_cv_.notify_all();
  idle_cv_.wait_until(lock, deadline, [&] { return queue_.empty() && active_ == 0; });
  std::deque<Task> dropped;
  dropped.swap(queue_);
  bool idle = active_ == 0;
  lock.unlock();
  return idle;
}

std::size_t WorkerPool::Threads() {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void WorkerPool::Loop(ThreadList::iterator self) {
  ::pthread_setname_np(::pthread_self(), "qv-worker");
  SetThreadBlockingHook(&WorkerPool::OnBlocking, &*self);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      bool ready = cv_.wait_for(lock, idle_timeout_, [&] { return closed_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) {
        // Idle too long, or shut down with nothing left. Shutdown joins the threads it found.
        SetThreadBlockingHook(nullptr, nullptr);
        if (!ready && !closed_) ended_.splice(ended_.end(), threads_, self);
        return;
      }
      task = std::move(queue_.front().fn);
      queue_.pop_front();
      ++active_;
    }
    try {
      task();
    } catch (const std::exception& e) {
      log::Error("worker task failed", {{"error", e.what()}});
    } catch (...) {
      log::Error("worker task failed", {{"error", "unknown"}});
    }
    task = nullptr;  // its captures (the connection) go before the pool counts it finished
    std::lock_guard lock(mu_);
    if (--active_ == 0 && queue_.empty()) idle_cv_.notify_all();
  }
}

}  // namespace qv::server::http
