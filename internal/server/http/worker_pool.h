#pragma once
// Up to `threads` threads with a bounded queue: handlers block on SQL and outbound calls, so they
// run here rather than on the I/O threads. Threads start as tasks find no idle one while fewer than
// `core` of them are running and not blocked; a task that declares a wait (qv::BlockingScope) frees
// its place, so the pool grows only while tasks wait behind blocked workers: more threads than
// CPUs only add wake-ups and switches for work that keeps the CPU busy. Under load a task is left
// for a thread that is finishing one rather than waking a sleeping thread; a grower thread wakes
// one when a task waits. A thread ends after `idle` without a task.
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
  // core 0: the CPUs the process may use (runner::UsableCpus).
  WorkerPool(std::size_t threads, std::size_t queue_limit,
             std::chrono::milliseconds idle = std::chrono::seconds(10), std::size_t core = 0);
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
  // Worker threads alive (tests).
  std::size_t Threads();

 private:
  using Clock = std::chrono::steady_clock;
  struct Worker {
    WorkerPool* pool = nullptr;
    std::thread thread;
    bool blocked = false;  // inside a BlockingScope
  };
  using ThreadList = std::list<Worker>;
  struct Task {
    std::function<void()> fn;
    Clock::time_point queued;
  };
  void Loop(ThreadList::iterator self);
  static void OnBlocking(void* worker, bool blocked);
  // Starts a worker; with mu_ held. False when the system refuses a thread.
  bool StartThread();
  // With mu_ held: a thread may start for a waiting task (none idle, fewer than core_ running
  // unblocked).
  bool MayStart() const;
  // Starts the grower once; with mu_ held. True when it is parked and must be woken.
  bool StartGrower();
  // Wakes a sleeping thread for a task that waits, and starts threads the waiting tasks may have.
  void Grow();
  // Joins the threads that ended for idleness; called without the lock.
  static void Join(ThreadList& ended);

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::condition_variable grow_cv_;
  std::size_t active_ = 0;   // tasks running
  std::size_t blocked_ = 0;  // of them, inside a BlockingScope
  std::deque<Task> queue_;
  std::size_t limit_;
  std::size_t max_threads_;
  std::size_t core_;
  std::chrono::milliseconds idle_timeout_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool closed_ = false;
  bool grow_parked_ = false;
  ThreadList threads_;  // running
  ThreadList ended_;    // left for idleness, not joined yet
  std::thread grower_;
};

}  // namespace qv::server::http
