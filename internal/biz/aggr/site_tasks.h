#pragma once
// Background work of the site aggregate (name-server checks, re-applying port rules): a fixed
// number of threads started on demand, a bounded queue, and a stop that drops what is queued and
// wakes the tasks that pause, so that shutdown never waits for a pass over every site.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::aggr {

class SiteTaskPool {
 public:
  SiteTaskPool(std::size_t threads, std::size_t queue_limit);
  ~SiteTaskPool();  // Stop()
  SiteTaskPool(const SiteTaskPool&) = delete;
  SiteTaskPool& operator=(const SiteTaskPool&) = delete;

  // False when the queue is full or the pool stopped; the task is then not run.
  bool TrySubmit(std::function<void()> task);
  // Drops the queue, lets running tasks finish (their pauses end at once) and joins the threads.
  void Stop();
  // Blocks until nothing is queued or running (tests, benchmarks).
  void WaitIdle();
  // Sleeps for `d` unless the pool stops first; false when it stopped.
  bool Pause(std::chrono::milliseconds d);
  bool Stopped();

 private:
  void Loop();

  std::size_t max_threads_;
  std::size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::condition_variable stop_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qv::aggr
