#include "internal/biz/aggr/user_password.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "pkg/runner/cpus.h"

namespace qv::aggr {

// Holds one slot for its lifetime.
class PasswordGate::Slot {
 public:
  Slot(PasswordGate& g, const Context& ctx) : g_(g) {
    std::unique_lock lk(g_.mu_);
    while (g_.busy_ >= g_.slots_) {
      ctx.ThrowIfDone();
      // Cancellation has no signal of its own: look again at least every 50 ms.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      if (auto d = ctx.Deadline()) until = std::min(until, *d);
      g_.cv_.wait_until(lk, until);
    }
    ctx.ThrowIfDone();
    ++g_.busy_;
    ++g_.stats_.runs;
    g_.stats_.peak = std::max(g_.stats_.peak, g_.busy_);
  }
  ~Slot() {
    {
      std::lock_guard lk(g_.mu_);
      --g_.busy_;
    }
    g_.cv_.notify_one();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  PasswordGate& g_;
};

PasswordGate::PasswordGate(std::size_t slots)
    : slots_(slots != 0 ? slots : std::size_t{runner::UsableCpus()}) {}

std::string PasswordGate::Hash(const Context& ctx, std::string_view clear) {
  Slot s(*this, ctx);
  return encrypt::HashPassword(clear);
}

encrypt::PasswordCheck PasswordGate::Verify(const Context& ctx, std::string_view stored, std::string_view clear) {
  Slot s(*this, ctx);
  return encrypt::VerifyPassword(stored, clear);
}

void PasswordGate::VerifyAbsent(const Context& ctx, std::string_view clear) {
  const std::string& dummy = DummyHash();
  Slot s(*this, ctx);
  (void)encrypt::VerifyPassword(dummy, clear);
}

PasswordGate::Stats PasswordGate::Observed() {
  std::lock_guard lk(mu_);
  return stats_;
}

const std::string& PasswordGate::DummyHash() {
  // A hash of random bytes with the stored parameters: no text verifies against it.
  std::call_once(dummy_once_, [this] { dummy_ = encrypt::HashPassword(encrypt::RandomBytes(24)); });
  return dummy_;
}

}  // namespace qv::aggr
