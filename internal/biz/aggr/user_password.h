#pragma once
// Password hashing for the account flows. An Argon2id hash costs tens of milliseconds and 19 MiB,
// so only about one per core runs at a time; a caller waits for a slot no longer than its request
// deadline allows.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/encrypt/encrypt.h"
#include "pkg/context/context.h"

namespace qv::aggr {

class PasswordGate {
 public:
  // slots 0: the number of cores.
  explicit PasswordGate(std::size_t slots = 0);

  // Throw the context's error ("context deadline exceeded") when it ends before a slot is free.
  std::string Hash(const Context& ctx, std::string_view clear);
  encrypt::PasswordCheck Verify(const Context& ctx, std::string_view stored, std::string_view clear);
  // The work of Verify against a real hash, for a login whose account does not exist, so that
  // the answer takes as long as for a wrong password.
  void VerifyAbsent(const Context& ctx, std::string_view clear);

  std::size_t Slots() const { return slots_; }
  // Hashes and verifications run so far, and the most that ever ran at once.
  struct Stats {
    uint64_t runs = 0;
    std::size_t peak = 0;
  };
  Stats Observed();

 private:
  class Slot;
  const std::string& DummyHash();

  const std::size_t slots_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t busy_ = 0;
  Stats stats_;
  std::once_flag dummy_once_;
  std::string dummy_;
};

}  // namespace qv::aggr
