#include "internal/server/http/worker_pool.h"

#include <system_error>

#include "pkg/log/log.h"

namespace qv::server::http {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit)
    : limit_(queue_limit), max_threads_(threads == 0 ? 1 : threads) {
  threads_.reserve(max_threads_);
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::TrySubmit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= limit_) return false;
    queue_.push_back(std::move(task));
    // A thread starts only when no idle one can take the task.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          queue_.pop_back();
          return false;
        }
      }
    }
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::Shutdown() {
  {
    std::lock_guard lock(mu_);
    if (closed_ && threads_.empty()) return;
    closed_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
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

void WorkerPool::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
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
