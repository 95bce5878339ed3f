#pragma once
// "Now" behind an interface so expiries, billing hours and schedules are testable without sleeping.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace qv {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowUnixMilli() const = 0;
  int64_t NowUnix() const { return NowUnixMilli() / 1000; }
};

// The real wall clock, shared by the process.
const Clock& SystemClock();

class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t unix_milli = 0) : now_(unix_milli) {}
  int64_t NowUnixMilli() const override { return now_.load(); }
  void Set(int64_t unix_milli) { now_.store(unix_milli); }
  void Advance(int64_t milli) { now_.fetch_add(milli); }

 private:
  std::atomic<int64_t> now_;
};

}  // namespace qv
