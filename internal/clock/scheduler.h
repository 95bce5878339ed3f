#pragma once
// Runs jobs on cron schedules. Each firing runs in a thread of its own; a job still running when
// its next firing comes is skipped with a warning, so one job never runs twice at once. A job
// that throws is logged and runs again at its next time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/clock/cron.h"
#include "pkg/clock/clock.h"

namespace qv::server {

class Scheduler {
 public:
  using Job = std::function<void()>;

  explicit Scheduler(const Clock& clock);
  // Stops the loop and waits for the runs in progress.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Throws cron::ExprError. The first firing is the schedule's next time after now.
  void Add(std::string name, std::string_view expr, Job job);

  // Starts the loop thread (once).
  void Start();
  void Stop();

  // Fires every entry that is due by the clock's now. The loop calls it; tests drive it directly
  // with a fake clock.
  void Tick();

  struct EntryInfo {
    std::string name;
    std::optional<int64_t> next;  // Unix seconds
    bool running = false;
  };
  std::vector<EntryInfo> Entries() const;

  // Waits until no run is in progress.
  void WaitIdle();

 private:
  struct Entry {
    std::string name;
    cron::Schedule schedule;
    Job job;
    std::optional<int64_t> next;
    std::atomic<bool> running{false};
    std::thread run;
  };
  void Fire(Entry& e);
  void Loop();

  const Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::list<Entry> entries_;
  bool stop_ = false;
  std::thread loop_;
};

}  // namespace qv::server
