#include "internal/server/http/worker_pool.h"

#include <system_error>

#include "pkg/log/log.h"

namespace qv::server::http {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit, std::chrono::milliseconds idle)
    : limit_(queue_limit), max_threads_(threads == 0 ? 1 : threads), idle_timeout_(idle) {}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Join(ThreadList& ended) {
  for (auto& t : ended)
    if (t.joinable()) t.join();
  ended.clear();
}

bool WorkerPool::TrySubmit(std::function<void()> task) {
  ThreadList ended;
  {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= limit_) return false;
    queue_.push_back(std::move(task));
    ended.swap(ended_);
    // A thread starts only when no idle one can take the task.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        auto it = threads_.emplace(threads_.end());
        // The new thread reads `it` only under the lock, so after this assignment.
        try {
          *it = std::thread([this, it] { Loop(it); });
        } catch (...) {
          threads_.erase(it);
          throw;
        }
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          queue_.pop_back();
          Join(ended);
          return false;
        }
      }
    }
  }
  cv_.notify_one();
  Join(ended);
  return true;
}

void WorkerPool::Shutdown() {
  ThreadList all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;  // from here no thread moves itself between the lists
    all.splice(all.end(), threads_);
    all.splice(all.end(), ended_);
  }
  cv_.notify_all();
  Join(all);
}

bool WorkerPool::Drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  closed_ = true;
  cv_.notify_all();
  idle_cv_.wait_until(lock, deadline, [&] { return queue_.empty() && active_ == 0; });
  std::deque<std::function<void()>> dropped;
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
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      bool ready = cv_.wait_for(lock, idle_timeout_, [&] { return closed_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) {
        // Idle too long, or shut down with nothing left. Shutdown joins the threads it found.
        if (!ready && !closed_) ended_.splice(ended_.end(), threads_, self);
        return;
      }
      task = std::move(queue_.front());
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
