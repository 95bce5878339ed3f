/*
 * Runs submitted tasks on worker threads that share one queue, with mu_ guarding the queue, the
 * idle count and the closed flag. TrySubmit adds a task and may start a worker; each worker stays
 * in Loop until the pool is closed and the queue is empty.
 */
#include "internal/biz/aggr/task_pool.h"

#include <algorithm>

#include "pkg/log/log.h"

namespace qv::aggr {

TaskPool::TaskPool(std::size_t threads, std::size_t queue_limit)
    : max_threads_(std::max<std::size_t>(1, threads)), limit_(std::max<std::size_t>(1, queue_limit)) {}

TaskPool::~TaskPool() { Shutdown(); }

bool TaskPool::TrySubmit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= limit_) return false;
    // Pushed before the idle check so that the new task is counted: with one idle thread and one
    // task already queued, 1 < 2 starts a second thread.
    queue_.push_back(std::move(task));
    // A thread is started only when none is waiting for work.
    if (idle_ < queue_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { Loop(); });
  }
  cv_.notify_one();
  return true;
}

void TaskPool::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // The threads are joined from a local vector without the lock, because Loop needs mu_ to drain
    // the queue. A later call finds threads_ empty.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void TaskPool::Loop() {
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
    }
    // Runs without the lock, so other workers can take tasks meanwhile. An exception leaving the
    // thread function would end the process.
    try {
      task();
    } catch (const std::exception& e) {
      log::Error("background task failed", {{"error", e.what()}});
    } catch (...) {
      log::Error("background task failed", {{"error", "unknown"}});
    }
  }
}

}  // namespace qv::aggr
