#include "internal/server/http/worker_pool.h"

#include "pkg/log/log.h"

namespace qv::server::http {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit) : limit_(queue_limit) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::TrySubmit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= limit_) return false;
    queue_.push_back(std::move(task));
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
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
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
