#include "internal/server/http/worker_pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <system_error>

#include "pkg/log/log.h"

namespace qv::server::http {

namespace {
// The grower stays awake this long after the queue emptied, so that steady load does not wake it
// for every task.
constexpr auto kGrowerLinger = std::chrono::milliseconds(100);
// The kernel brings a running thread's times up to date at its clock tick (4 ms at 250 Hz): a
// shorter look would take a busy thread for a blocked one.
constexpr auto kLookEvery = std::chrono::milliseconds(10);
// A queued task waits no longer than this for a busy thread before a sleeping one is woken.
constexpr auto kWakeAfter = std::chrono::microseconds(200);

std::size_t DefaultCore() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit, std::chrono::milliseconds idle, std::size_t core,
                       std::chrono::microseconds grow_after)
    : limit_(queue_limit),
      max_threads_(threads == 0 ? 1 : threads),
      core_(std::min(max_threads_, core == 0 ? DefaultCore() : core)),
      idle_timeout_(idle),
      grow_after_(grow_after) {}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Join(ThreadList& ended) {
  for (auto& w : ended)
    if (w.thread.joinable()) w.thread.join();
  ended.clear();
}

bool WorkerPool::StartThread() {
  try {
    auto it = threads_.emplace(threads_.end());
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

bool WorkerPool::TrySubmit(std::function<void()> task) {
  ThreadList ended;
  bool wake = false, wake_grower = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= limit_) return false;
    queue_.push_back({std::move(task), Clock::now()});
    ended.swap(ended_);
    // A thread starts only when no idle one can take the task.
    if (queue_.size() > idle_ && threads_.size() < max_threads_ && threads_.size() < core_) {
      if (!StartThread() && threads_.empty()) {
        queue_.pop_back();
        Join(ended);
        return false;
      }
    }
    // A sleeping thread is woken when few are busy or tasks pile up; else a busy one takes the
    // task when it is done, which costs no wake-up. The grower wakes one if the task waits long.
    wake = idle_ > 0 && (active_ < 2 || queue_.size() > 1 || Clock::now() - queue_.front().queued > kWakeAfter);
    if (!wake && (idle_ > 0 || threads_.size() >= core_)) wake_grower = StartGrower();
  }
  if (wake) cv_.notify_one();
  if (wake_grower) grow_cv_.notify_one();
  Join(ended);
  return true;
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

namespace {
// Time run plus time waiting to run, from a schedstat file.
bool ReadSchedstat(int fd, std::chrono::nanoseconds& out) {
  char buf[96];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return false;
  buf[n] = '\0';
  char* end = nullptr;
  unsigned long long run = std::strtoull(buf, &end, 10);
  unsigned long long wait = std::strtoull(end, nullptr, 10);
  out = std::chrono::nanoseconds(run + wait);
  return true;
}
}  // namespace

std::size_t WorkerPool::Blocked(Clock::time_point since, std::chrono::nanoseconds interval) {
  std::size_t blocked = 0;
  for (auto& w : threads_) {
    std::chrono::nanoseconds now{};
    if (w.schedstat >= 0) {
      if (!ReadSchedstat(w.schedstat, now)) continue;
    } else if (w.has_clock) {
      timespec ts{};
      if (::clock_gettime(w.cpu_clock, &ts) != 0) continue;
      now = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    } else {
      continue;
    }
    // Only a task that ran through the whole interval tells.
    if (w.busy && w.busy_since <= since && now - w.seen < interval / 2) ++blocked;
    w.seen = now;
  }
  return blocked;
}

void WorkerPool::Grow() {
  std::unique_lock lock(mu_);
  auto last_work = Clock::now();
  auto last_look = last_work;
  Blocked(last_look, grow_after_);  // the first look only records
  while (!closed_) {
    if (!queue_.empty()) {
      auto now = Clock::now();
      last_work = now;
      auto waited = now - queue_.front().queued;
      if (waited >= kWakeAfter && idle_ > 0) cv_.notify_one();
      if (waited >= grow_after_ && queue_.size() > idle_ && threads_.size() < max_threads_ &&
          now - last_look >= std::max<Clock::duration>(grow_after_, kLookEvery)) {
        auto add =
            std::min({Blocked(last_look, now - last_look), queue_.size() - idle_, max_threads_ - threads_.size()});
        last_look = now;
        for (std::size_t i = 0; i < add; ++i)
          if (!StartThread()) break;  // the system is short of threads; look again later
      }
      grow_cv_.wait_for(lock, std::min<Clock::duration>(grow_after_, kWakeAfter));
    } else if (Clock::now() - last_work < kGrowerLinger) {
      grow_cv_.wait_for(lock, grow_after_);
    } else {
      grow_parked_ = true;
      grow_cv_.wait(lock);
      grow_parked_ = false;
      last_work = last_look = Clock::now();
      Blocked(last_look, grow_after_);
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
  {
    int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    clockid_t clock{};
    bool ok = ::pthread_getcpuclockid(::pthread_self(), &clock) == 0;
    std::lock_guard lock(mu_);
    self->schedstat = fd;
    self->cpu_clock = clock;
    self->has_clock = ok;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      bool ready = cv_.wait_for(lock, idle_timeout_, [&] { return closed_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) {
        // Idle too long, or shut down with nothing left. Shutdown joins the threads it found.
        if (self->schedstat >= 0) ::close(self->schedstat);
        self->schedstat = -1;
        if (!ready && !closed_) ended_.splice(ended_.end(), threads_, self);
        return;
      }
      task = std::move(queue_.front().fn);
      queue_.pop_front();
      ++active_;
      self->busy = true;
      self->busy_since = Clock::now();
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
    self->busy = false;
    if (--active_ == 0 && queue_.empty()) idle_cv_.notify_all();
  }
}

}  // namespace qv::server::http
