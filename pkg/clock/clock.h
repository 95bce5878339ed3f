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

// Another clock moved by an offset: lets a test configuration run the service at another time
// (the billing hour, the daily warning, code lifetimes) without sleeping.
class OffsetClock : public Clock {
 public:
  OffsetClock(const Clock& base, std::chrono::milliseconds offset) : base_(base), offset_ms_(offset.count()) {}
  int64_t NowUnixMilli() const override { return base_.NowUnixMilli() + offset_ms_.load(std::memory_order_relaxed); }
  std::chrono::milliseconds Offset() const { return std::chrono::milliseconds(offset_ms_.load()); }
  void SetOffset(std::chrono::milliseconds offset) { offset_ms_.store(offset.count()); }

 private:
  const Clock& base_;
  std::atomic<int64_t> offset_ms_;
};

}  // namespace qv
