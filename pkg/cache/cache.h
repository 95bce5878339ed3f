#pragma once
// The process-wide expiring cache: keys are texts, values any in-memory value. An expired entry is
// never returned, even before the periodic clean-up removes it. Not shared between processes.
#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "pkg/clock/clock.h"

namespace qv::cache {

// Key families and their lifetimes.
inline constexpr std::string_view kSystemConfigPrefix = "system_config_";    // + setting key
inline constexpr std::string_view kEmailSendAddrPrefix = "email_send_addr_";  // + address
inline constexpr std::string_view kEmailSendTimePrefix = "email_send_time_";  // + address
inline constexpr std::string_view kEmailNecessaryPrefix = "email_necessary_";  // + decimal user id
inline constexpr std::chrono::seconds kSystemConfigTTL{604800};
inline constexpr std::chrono::seconds kEmailCodeTTL{300};
inline constexpr std::chrono::seconds kEmailResendTTL{60};
inline constexpr std::chrono::seconds kEmailNecessaryTTL{1200};

inline constexpr std::chrono::seconds kDefaultExpiry{24 * 3600};
inline constexpr std::chrono::seconds kCleanupInterval{60};

class LocalCache {
 public:
  // Throws qv::PlainError("默认过期时间不建议设置为0") / ("刷新间隔不可设置为0") for zero values.
  // The clean-up thread is stopped and joined by the destructor.
  LocalCache(std::chrono::milliseconds default_expiry, std::chrono::milliseconds cleanup_interval,
             const Clock& clock);
  ~LocalCache();
  LocalCache(const LocalCache&) = delete;
  LocalCache& operator=(const LocalCache&) = delete;

  void Set(std::string_view key, std::any value, std::chrono::milliseconds expiry);
  void Set(std::string_view key, std::any value);  // default expiry
  // Stores only when the key is missing or expired; true when it stored (an atomic check-and-set,
  // e.g. for a resend guard).
  bool Add(std::string_view key, std::any value, std::chrono::milliseconds expiry);
  std::optional<std::any> Get(std::string_view key) const;
  template <class T>
  std::optional<T> GetAs(std::string_view key) const {
    auto v = Get(key);
    if (!v) return std::nullopt;
    if (const T* p = std::any_cast<T>(&*v)) return *p;
    return std::nullopt;
  }
  void Delete(std::string_view key);
  // Removes expired entries now (the clean-up thread calls it every interval).
  void DeleteExpired();
  size_t Size() const;  // entries held, expired ones not yet removed included

 private:
  struct Entry {
    std::any value;
    int64_t expires_ms;
  };
  void Loop();

  const Clock& clock_;
  std::chrono::milliseconds default_expiry_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> items_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread cleaner_;
};

// The process cache: InitCache once at start (a second call replaces it), ShutdownCache at the end
// (joins the clean-up thread). The free functions use it; Default() before InitCache is a fault.
// The clock must outlive the cache.
void InitCache(const Clock& clock, std::chrono::milliseconds default_expiry = kDefaultExpiry,
               std::chrono::milliseconds cleanup_interval = kCleanupInterval);
// The wall clock's cache, for callers not yet handed the graph's clock.
void InitCache();
void ShutdownCache();
LocalCache& Default();

inline void Set(std::string_view key, std::any value, std::chrono::milliseconds expiry) {
  Default().Set(key, std::move(value), expiry);
}
inline std::optional<std::any> Get(std::string_view key) { return Default().Get(key); }
template <class T>
std::optional<T> GetAs(std::string_view key) {
  return Default().GetAs<T>(key);
}
inline void Delete(std::string_view key) { Default().Delete(key); }

}  // namespace qv::cache
