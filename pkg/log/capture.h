/*
 * Collects log lines in memory through a sink lambda bound to the object, with mu_ guarding them
 * because several threads may log while a test reads.
 */
#pragma once
// Tests: the log lines written while a LogCapture lives (it takes the process logger's sink).
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/log/log.h"

namespace qv::log {

class LogCapture {
 public:
  LogCapture() {
    SetSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  // SetSink takes the logger's lock, so it waits for a line being delivered and no later call can
  // reach the destroyed members. It leaves no sink at all, not an earlier one.
  ~LogCapture() { SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string All() {
    std::lock_guard lk(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  int Count(std::string_view needle) {
    std::lock_guard lk(mu_);
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(needle) != l.npos; }));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace qv::log
