#pragma once
// Shared fixtures of the clock and event servers' tests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/log/log.h"

namespace qv::server::testing {

// Sets the process time zone for the life of the object.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTZ() {
    if (old_.empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", old_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string old_;
};

// Unix seconds of a wall time at a fixed UTC offset (hours).
inline int64_t At(int y, int mo, int d, int h, int mi, int s, int offset_hours = 8) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(::timegm(&tm)) - offset_hours * 3600;
}

class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view l) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(l);
      cv_.notify_all();
    });
  }
  ~LogCapture() { log::SetSink(nullptr); }
  int Count(std::string_view needle) const {
    std::lock_guard lk(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(needle) != l.npos; }));
  }
  // Waits (up to 5 s) until at least n lines contain the needle; returns the count.
  int WaitCount(std::string_view needle, int n) {
    std::unique_lock lk(mu_);
    auto count = [&] {
      return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                            [&](const std::string& l) { return l.find(needle) != l.npos; }));
    };
    cv_.wait_for(lk, std::chrono::seconds(5), [&] { return count() >= n; });
    return count();
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Records handler calls; Wait blocks (up to 5 s) until n of them arrived.
template <class T>
class Calls {
 public:
  void Add(T v) {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  std::vector<T> Wait(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(5), [&] { return items_.size() >= n; });
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

}  // namespace qv::server::testing
