#include "internal/biz/aggr/user_throttle.h"

#include "internal/constant/errors.h"
#include "pkg/cache/cache.h"

namespace qv::aggr {

namespace {

constexpr std::string_view kFailPrefix = "login_fail_";
constexpr std::string_view kLockPrefix = "login_lock_";

struct Failures {
  int count = 0;
  int64_t until_ms = 0;  // end of the window that began with the first failure
};

std::string Key(std::string_view prefix, std::string_view kind, std::string_view id) {
  std::string k(prefix);
  k += kind;
  k += '_';
  k += id;
  return k;
}

// The pair's id: the address cannot hold a "|", so no two pairs share one.
std::string Pair(std::string_view account, std::string_view address) {
  return std::string(address) + "|" + std::string(account);
}

}  // namespace

void LoginThrottle::Check(std::string_view account, std::string_view address) const {
  const bool locked = (!account.empty() && cache::Get(Key(kLockPrefix, "account", account))) ||
                      (!address.empty() && cache::Get(Key(kLockPrefix, "ip", address))) ||
                      (!account.empty() && !address.empty() && cache::Get(Key(kLockPrefix, "pair", Pair(account, address))));
  if (locked) throw constant::ErrorTryLater;
}

void LoginThrottle::Failed(std::string_view account, std::string_view address) {
  std::lock_guard lk(mu_);
  if (!account.empty()) Count(Key(kFailPrefix, "account", account), kMaxAccountFailures);
  if (!address.empty()) Count(Key(kFailPrefix, "ip", address), kMaxFailures);
  if (!account.empty() && !address.empty()) Count(Key(kFailPrefix, "pair", Pair(account, address)), kMaxFailures);
}

void LoginThrottle::Attempted(std::string_view address, int max) {
  if (address.empty()) return;
  std::lock_guard lk(mu_);
  Count(Key(kFailPrefix, "ip", address), max);
}

void LoginThrottle::Succeeded(std::string_view account, std::string_view address) {
  std::lock_guard lk(mu_);
  if (!account.empty()) cache::Delete(Key(kFailPrefix, "account", account));
  if (!address.empty()) cache::Delete(Key(kFailPrefix, "ip", address));
  if (!account.empty() && !address.empty()) cache::Delete(Key(kFailPrefix, "pair", Pair(account, address)));
}

void LoginThrottle::Count(const std::string& key, int max) {
  const int64_t now = clock_.NowUnixMilli();
  Failures f = cache::GetAs<Failures>(key).value_or(Failures{});
  if (f.count == 0 || f.until_ms <= now) f = Failures{0, now + std::chrono::milliseconds(kWindow).count()};
  if (++f.count >= max) {
    cache::Delete(key);
    cache::Set(std::string(kLockPrefix) + key.substr(kFailPrefix.size()), true, kLock);
    return;
  }
  cache::Set(key, f, std::chrono::milliseconds(f.until_ms - now));
}

}  // namespace qv::aggr
