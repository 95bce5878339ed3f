#pragma once
// Code that may wait on something outside the process (a database server or SQLite's write lock,
// SMTP, HTTP, the broker, a lock held across I/O) marks the wait with a BlockingScope, so that a
// worker pool can add a thread while tasks wait behind blocked workers. Scopes nest; only the
// outermost one reports.
//
// A thread that must not block (an I/O thread running a short read) opens a NonBlockingScope: a
// BlockingScope opened inside throws WouldBlock, and the caller runs the work again where blocking
// is allowed.
#include <chrono>

namespace qv {

struct WouldBlock {};

class BlockingScope {
 public:
  // Throws WouldBlock inside a NonBlockingScope (before anything waited).
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;
};

// Called on the thread itself with true when its outermost scope opens and false when it closes.
using BlockingHook = void (*)(void* arg, bool blocked);
// Sets (or clears, with nullptr) the calling thread's hook; the worker pool's threads set one.
void SetThreadBlockingHook(BlockingHook hook, void* arg) noexcept;

class NonBlockingScope {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // budget: when short work must give up (the database's reads stop there); max: no budget.
  explicit NonBlockingScope(TimePoint budget = TimePoint::max()) noexcept;
  ~NonBlockingScope();
  NonBlockingScope(const NonBlockingScope&) = delete;
  NonBlockingScope& operator=(const NonBlockingScope&) = delete;
  // Something inside refused to block or ran out of the budget: whatever the work returned or
  // threw is not its answer, even when a layer caught the WouldBlock.
  bool Refused() const noexcept { return refused_; }
  TimePoint budget() const noexcept { return budget_; }

 private:
  friend void MarkBlockingRefused() noexcept;
  NonBlockingScope* outer_;
  TimePoint budget_;
  bool refused_ = false;
};

// Whether the calling thread is inside a NonBlockingScope.
bool BlockingRefused() noexcept;
// The innermost scope's budget (max when none or outside any scope).
NonBlockingScope::TimePoint BlockingBudget() noexcept;
// Records a refusal in the innermost scope (for callbacks that cannot throw).
void MarkBlockingRefused() noexcept;
// Records it and throws WouldBlock.
[[noreturn]] void RefuseBlocking();

}  // namespace qv
