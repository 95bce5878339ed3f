/*
 * Keeps values in a mutex-guarded map with an absolute expiry in clock milliseconds, and runs a
 * thread that sweeps out what has expired. Reads check the expiry themselves, so correctness does
 * not depend on the sweep. The sweep interval is real time, while expiry follows the given clock.
 * One process-wide instance sits behind its own mutex.
 */
#include "pkg/cache/cache.h"

#include <memory>

#include "pkg/cache/errors.h"
#include "pkg/errors/error.h"

namespace qv::cache {

LocalCache::LocalCache(std::chrono::milliseconds default_expiry, std::chrono::milliseconds cleanup_interval,
                       const Clock& clock)
    : clock_(clock), default_expiry_(default_expiry), interval_(cleanup_interval) {
  if (default_expiry.count() <= 0) throw PlainError(cache::kCacheDefaultExpiryZero);
  if (cleanup_interval.count() <= 0) throw PlainError(cache::kCacheRefreshIntervalZero);
  // Started last, once the settings are accepted and the members the thread uses exist.
  cleaner_ = std::thread([this] { Loop(); });
}

LocalCache::~LocalCache() {
  {
    std::lock_guard l(stop_mu_);
    // Set under the mutex so that the cleaner cannot miss the wake-up between testing the flag and
    // going to sleep.
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
}

void LocalCache::Loop() {
  std::unique_lock l(stop_mu_);
  while (!stop_cv_.wait_for(l, interval_, [this] { return stop_; })) {
    // Released during the sweep, so the destructor can set the flag without waiting for it.
    l.unlock();
    DeleteExpired();
    l.lock();
  }
}

void LocalCache::Set(std::string_view key, std::any value, std::chrono::milliseconds expiry) {
  int64_t expires = clock_.NowUnixMilli() + expiry.count();
  std::lock_guard l(mu_);
  items_.insert_or_assign(std::string(key), Entry{std::move(value), expires});
}

void LocalCache::Set(std::string_view key, std::any value) { Set(key, std::move(value), default_expiry_); }

bool LocalCache::Add(std::string_view key, std::any value, std::chrono::milliseconds expiry) {
  int64_t now = clock_.NowUnixMilli();
  std::lock_guard l(mu_);
  auto it = items_.find(std::string(key));
  // An entry expiring at 5000 blocks at 4999 and is replaced at 5000, matching Get. Check and
  // store share one lock, so of two racing callers one wins.
  if (it != items_.end() && it->second.expires_ms > now) return false;
  items_.insert_or_assign(std::string(key), Entry{std::move(value), now + expiry.count()});
  return true;
}

std::optional<std::any> LocalCache::Get(std::string_view key) const {
  int64_t now = clock_.NowUnixMilli();
  std::lock_guard l(mu_);
  auto it = items_.find(std::string(key));
  if (it == items_.end() || it->second.expires_ms <= now) return std::nullopt;
  return it->second.value;
}

void LocalCache::Delete(std::string_view key) {
  std::lock_guard l(mu_);
  items_.erase(std::string(key));
}

void LocalCache::DeleteExpired() {
  int64_t now = clock_.NowUnixMilli();
  std::lock_guard l(mu_);
  std::erase_if(items_, [now](const auto& kv) { return kv.second.expires_ms <= now; });
}

size_t LocalCache::Size() const {
  std::lock_guard l(mu_);
  return items_.size();
}

namespace {
std::mutex g_mu;
std::unique_ptr<LocalCache> g_cache;
}  // namespace

void InitCache(const Clock& clock, std::chrono::milliseconds default_expiry,
               std::chrono::milliseconds cleanup_interval) {
  auto next = std::make_unique<LocalCache>(default_expiry, cleanup_interval, clock);
  // Declared after the new cache, so the lock is released first and the old cache's thread is
  // joined outside it.
  std::lock_guard l(g_mu);
  g_cache.swap(next);
}

void InitCache() { InitCache(SystemClock()); }

void ShutdownCache() {
  std::unique_ptr<LocalCache> old;
  // The order of these locals matters here too: the join happens after unlocking.
  std::lock_guard l(g_mu);
  old.swap(g_cache);
}

LocalCache& Default() {
  std::lock_guard l(g_mu);
  if (!g_cache) throw PlainError(cache::kCacheNotInitialised);
  // The lock covers only the lookup; the reference dies when the cache is replaced or shut down.
  return *g_cache;
}

}  // namespace qv::cache
