#pragma once
// Request context: deadline, cancellation and values (caller, transport facts, open transaction).
// A cheap immutable handle; With* return a new handle sharing the parent's values.
#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  static Context Background();

  // The earlier of the parent's deadline and the given one.
  Context WithDeadline(TimePoint deadline) const;
  Context WithTimeout(std::chrono::milliseconds timeout) const;
  // A child that Cancel() on the returned handle (or on any of its descendants' source) cancels.
  Context WithCancel() const;
  Context WithValue(std::string_view key, std::any value) const;
  // Same values, no deadline and no cancellation: for background work started by a request.
  // Values listed in `drop` (e.g. the open transaction) are hidden.
  Context Detached(std::initializer_list<std::string_view> drop = {}) const;

  void Cancel() const;
  std::optional<TimePoint> Deadline() const;
  bool Done() const;
  // Time left before the deadline (zero when passed); nullopt when there is none.
  std::optional<std::chrono::milliseconds> Remaining() const;
  // Throws PlainError("context deadline exceeded") / ("context canceled") when done.
  void ThrowIfDone() const;

  const std::any* Find(std::string_view key) const;
  template <class T>
  const T* Value(std::string_view key) const {
    const std::any* a = Find(key);
    return a ? std::any_cast<T>(a) : nullptr;
  }

 private:
  struct Node;
  explicit Context(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace qv
