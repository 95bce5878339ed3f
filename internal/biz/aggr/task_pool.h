#pragma once
// Background work of an aggregate (mails, post-commit checks): up to `threads` threads, started
// only when work arrives, and a bounded queue.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::aggr {

class TaskPool {
 public:
  TaskPool(std::size_t threads, std::size_t queue_limit);
  ~TaskPool();  // Shutdown()
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False when the queue is full or the pool is shut down; the task is then not run.
  bool TrySubmit(std::function<void()> task);
  // Runs what is queued, then joins every thread.
  void Shutdown();

 private:
  void Loop();

  std::size_t max_threads_;
  std::size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qv::aggr
