#pragma once
// Up to `threads` threads with a bounded queue: handlers block on SQL and outbound calls, so they
// run here rather than on the I/O threads. Threads start as tasks find no idle one, up to `core`
// at once; beyond that only while a task waits `grow_after` and running threads are blocked (their
// time on and waiting for a CPU barely moved): more threads than cores only add wake-ups and
// switches for work that keeps the CPU busy. Under load a task is left for a thread that is
// finishing one rather than waking a sleeping thread; a grower thread wakes one when a task waits.
// A thread ends after `idle` without a task.
#include <time.h>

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
  // core 0: the number of cores, at least 2.
  WorkerPool(std::size_t threads, std::size_t queue_limit,
             std::chrono::milliseconds idle = std::chrono::seconds(10), std::size_t core = 0,
             std::chrono::microseconds grow_after = std::chrono::milliseconds(2));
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
    std::thread thread;
    int schedstat = -1;  // its /proc schedstat: time run and time runnable
    clockid_t cpu_clock{};  // else its CPU time
    bool has_clock = false;
    bool busy = false;
    std::chrono::steady_clock::time_point busy_since;
    std::chrono::nanoseconds seen{};  // that time at the grower's last look
  };
  using ThreadList = std::list<Worker>;
  struct Task {
    std::function<void()> fn;
    Clock::time_point queued;
  };
  void Loop(ThreadList::iterator self);
  // Starts a worker; with mu_ held. False when the system refuses a thread.
  bool StartThread();
  // Starts the grower once; with mu_ held. True when it is parked and must be woken.
  bool StartGrower();
  // Wakes a sleeping thread for a task that waits, and adds threads while the oldest task waits
  // too long and workers are blocked; started on the first need.
  void Grow();
  // Workers busy with one task since `since` that ran or waited for a CPU less than half of
  // `interval` since the last look, i.e. were blocked; mu_ held.
  std::size_t Blocked(Clock::time_point since, std::chrono::nanoseconds interval);
  // Joins the threads that ended for idleness; called without the lock.
  static void Join(ThreadList& ended);

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::condition_variable grow_cv_;
  std::size_t active_ = 0;  // tasks running
  std::deque<Task> queue_;
  std::size_t limit_;
  std::size_t max_threads_;
  std::size_t core_;
  std::chrono::milliseconds idle_timeout_;
  Clock::duration grow_after_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool closed_ = false;
  bool grow_parked_ = false;
  ThreadList threads_;  // running
  ThreadList ended_;    // left for idleness, not joined yet
  std::thread grower_;
};

}  // namespace qv::server::http
