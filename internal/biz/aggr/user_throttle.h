#pragma once
// Password logins refused for a while after repeated failures, counted in the process cache per
// (account, client address) pair, per client address and, far higher, per account: failures from
// many addresses cannot lock an account's owner out unless they are a flood.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/clock/clock.h"

namespace qv::aggr {

class LoginThrottle {
 public:
  static constexpr int kMaxFailures = 5;           // per pair and per address
  static constexpr int kMaxAccountFailures = 100;  // per account, from any addresses
  static constexpr std::chrono::seconds kWindow{300};  // the failures must fall within it
  static constexpr std::chrono::seconds kLock{60};

  explicit LoginThrottle(const Clock& clock) : clock_(clock) {}

  // Keys: the account as named in the attempt (with its role) and the client address (an IPv6
  // one counts by its /64); an empty key is not counted.
  // Throws the 400 "请一分钟后再试" while the pair, the address or the account is refused.
  void Check(std::string_view account, std::string_view address) const;
  // A wrong password or an unknown account. The kMaxFailures-th failure of a pair or an address
  // within kWindow, or the kMaxAccountFailures-th of an account, refuses that key for kLock.
  void Failed(std::string_view account, std::string_view address);
  // One more attempt of a kind counted per client address alone (code sends): the max-th within
  // kWindow refuses the address for kLock; Check("", address) tells.
  void Attempted(std::string_view address, int max);
  // A successful login clears the three counts.
  void Succeeded(std::string_view account, std::string_view address);

 private:
  void Count(const std::string& key, int max);

  const Clock& clock_;
  std::mutex mu_;  // a count is a read and a write of the cache
};

}  // namespace qv::aggr
