/*
 * Runs submitted closures on worker threads, starting one only when none is waiting and the limit
 * allows it. The queue, the counters and the stop flag share one mutex, which a worker releases
 * while its task runs. Stopping sets the flag, empties the queue and wakes idle workers and
 * pausing tasks before joining, so it must not be called from a task.
 */
#include "internal/biz/aggr/site_tasks.h"

#include "pkg/log/log.h"

namespace qv::aggr {

SiteTaskPool::SiteTaskPool(std::size_t threads, std::size_t queue_limit)
    : max_threads_(threads == 0 ? 1 : threads), limit_(queue_limit) {}

SiteTaskPool::~SiteTaskPool() { Stop(); }

bool SiteTaskPool::TrySubmit(std::function<void()> task) {
  std::lock_guard l(mu_);
  if (stopped_ || queue_.size() >= limit_) return false;
  queue_.push_back(std::move(task));
  // If every thread is busy at the limit, the notify reaches no one, yet the task isn't lost: a
  // worker tests the queue before it sleeps.
  if (idle_ == 0 && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { Loop(); });
  } else {
    cv_.notify_one();
  }
  return true;
}

void SiteTaskPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard l(mu_);
    stopped_ = true;
    queue_.clear();
    // Swapped out so that joining happens without the mutex, which the workers need to leave Loop.
    // A second Stop then finds nothing to join.
    threads.swap(threads_);
  }
  cv_.notify_all();
  stop_cv_.notify_all();
  for (auto& t : threads) t.join();
  idle_cv_.notify_all();
}

void SiteTaskPool::WaitIdle() {
  std::unique_lock l(mu_);
  idle_cv_.wait(l, [this] { return (queue_.empty() && running_ == 0) || stopped_; });
}

bool SiteTaskPool::Pause(std::chrono::milliseconds d) {
  std::unique_lock l(mu_);
  return !stop_cv_.wait_for(l, d, [this] { return stopped_; });
}

bool SiteTaskPool::Stopped() {
  std::lock_guard l(mu_);
  return stopped_;
}

void SiteTaskPool::Loop() {
  std::unique_lock l(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(l, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    // Tested before the queue is touched, since Stop has emptied it and front() would be
    // undefined.
    if (stopped_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    l.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::Error("site background task failed", {{"err", e.what()}});
    }
    l.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
}

}  // namespace qv::aggr
