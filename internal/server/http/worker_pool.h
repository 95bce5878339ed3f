#pragma once
// Up to `threads` threads with a bounded queue: handlers block on SQL and outbound calls, so they
// run here rather than on the I/O threads. A thread starts when a task finds no idle one and ends
// after `idle` without a task, so an idle service keeps no more threads than it is using.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace qv::server::http {

class WorkerPool {
 public:
  WorkerPool(std::size_t threads, std::size_t queue_limit,
             std::chrono::milliseconds idle = std::chrono::seconds(10));
  ~WorkerPool();  // Shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the queue is full or the pool is shut down; the task is then not run.
  bool TrySubmit(std::function<void()> task);
  // Runs what is queued, then joins every thread.
  void Shutdown();
  // Takes no more tasks and waits until every task has run or the deadline passes; tasks not
  // started by then are dropped. True when none is running any more (Shutdown will not wait).
  bool Drain(std::chrono::steady_clock::time_point deadline);
  // Threads alive (tests).
  std::size_t Threads();

 private:
  using ThreadList = std::list<std::thread>;
  void Loop(ThreadList::iterator self);
  // Joins the threads that ended for idleness; called without the lock.
  static void Join(ThreadList& ended);

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::size_t active_ = 0;  // tasks running
  std::deque<std::function<void()>> queue_;
  std::size_t limit_;
  std::size_t max_threads_;
  std::chrono::milliseconds idle_timeout_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool closed_ = false;
  ThreadList threads_;  // running
  ThreadList ended_;    // left for idleness, not joined yet
};

}  // namespace qv::server::http
