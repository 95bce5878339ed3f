#include "internal/biz/aggr/user_throttle.h"

#include <arpa/inet.h>

#include <cstring>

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

// What an address is counted as: an IPv6 client by its /64 (one host holds a whole /64, as the
// listeners' connection caps count it), an IPv4-mapped one as IPv4. The text may carry a kind's
// prefix ("register_<ip>").
std::string AddressGroup(std::string_view address) {
  const size_t cut = address.rfind('_') + 1;  // 0 when there is no prefix
  const std::string ip(address.substr(cut));
  in6_addr a{};
  if (ip.find(':') == std::string::npos || ::inet_pton(AF_INET6, ip.c_str(), &a) != 1) return std::string(address);
  char text[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    ::inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
    return std::string(address.substr(0, cut)) + text;
  }
  std::memset(a.s6_addr + 8, 0, 8);
  ::inet_ntop(AF_INET6, &a, text, sizeof text);
  return std::string(address.substr(0, cut)) + text + "/64";
}

// The pair's id: the address cannot hold a "|", so no two pairs share one.
std::string Pair(std::string_view account, std::string_view address) {
  return std::string(address) + "|" + std::string(account);
}

}  // namespace

void LoginThrottle::Check(std::string_view account, std::string_view address) const {
  const std::string group = AddressGroup(address);
  const bool locked = (!account.empty() && cache::Get(Key(kLockPrefix, "account", account))) ||
                      (!group.empty() && cache::Get(Key(kLockPrefix, "ip", group))) ||
                      (!account.empty() && !group.empty() && cache::Get(Key(kLockPrefix, "pair", Pair(account, group))));
  if (locked) throw constant::ErrorTryLater;
}

void LoginThrottle::Failed(std::string_view account, std::string_view address) {
  const std::string group = AddressGroup(address);
  std::lock_guard lk(mu_);
  if (!account.empty()) Count(Key(kFailPrefix, "account", account), kMaxAccountFailures);
  if (!group.empty()) Count(Key(kFailPrefix, "ip", group), kMaxFailures);
  if (!account.empty() && !group.empty()) Count(Key(kFailPrefix, "pair", Pair(account, group)), kMaxFailures);
}

void LoginThrottle::Attempted(std::string_view address, int max) {
  if (address.empty()) return;
  const std::string group = AddressGroup(address);
  std::lock_guard lk(mu_);
  Count(Key(kFailPrefix, "ip", group), max);
}

void LoginThrottle::Succeeded(std::string_view account, std::string_view address) {
  const std::string group = AddressGroup(address);
  std::lock_guard lk(mu_);
  if (!account.empty()) cache::Delete(Key(kFailPrefix, "account", account));
  if (!group.empty()) cache::Delete(Key(kFailPrefix, "ip", group));
  if (!account.empty() && !group.empty()) cache::Delete(Key(kFailPrefix, "pair", Pair(account, group)));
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
