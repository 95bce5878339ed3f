/*
 * Tracks, per thread, whether code is inside a blocking section and whether blocking is currently
 * refused. Blocking scopes report to an optional hook, and non-blocking scopes form a stack
 * through their outer pointers, so they must end in reverse order.
 */
#include "pkg/context/blocking.h"

namespace qv {
namespace {
thread_local BlockingHook t_hook = nullptr;
thread_local void* t_arg = nullptr;
thread_local int t_depth = 0;
thread_local NonBlockingScope* t_nonblocking = nullptr;
}  // namespace

BlockingScope::BlockingScope() {
  // Refuses before counting, because the destructor will not run after a throw.
  if (t_nonblocking) RefuseBlocking();
  // Two nested scopes call the hook once on entry and once on the last exit.
  if (t_depth++ == 0 && t_hook) t_hook(t_arg, true);
}

BlockingScope::~BlockingScope() {
  if (--t_depth == 0 && t_hook) t_hook(t_arg, false);
}

void SetThreadBlockingHook(BlockingHook hook, void* arg) noexcept {
  t_hook = hook;
  t_arg = arg;
}

NonBlockingScope::NonBlockingScope(TimePoint budget) noexcept : outer_(t_nonblocking), budget_(budget) {
  t_nonblocking = this;
}

NonBlockingScope::~NonBlockingScope() { t_nonblocking = outer_; }

bool BlockingRefused() noexcept { return t_nonblocking != nullptr; }

NonBlockingScope::TimePoint BlockingBudget() noexcept {
  return t_nonblocking ? t_nonblocking->budget() : NonBlockingScope::TimePoint::max();
}

void MarkBlockingRefused() noexcept {
  if (t_nonblocking) t_nonblocking->refused_ = true;
}

void RefuseBlocking() {
  MarkBlockingRefused();
  throw WouldBlock{};
}

}  // namespace qv
