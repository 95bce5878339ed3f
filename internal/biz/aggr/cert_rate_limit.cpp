/*
 * Counts certificate attempts per key in fixed time windows held in the repository, and throws the
 * given refusal once a window is full. Both public operations pass the shared order window first
 * and then their own, so an order refusal leaves the second counter untouched. The mutex is taken
 * only when a window seems to have run out.
 */
#include "internal/biz/aggr/cert_rate_limit.h"

#include <exception>

#include "internal/biz/aggr/cert_err.h"
#include "internal/model/entity/cert.h"
#include "internal/constant/errors.h"

namespace qv::aggr {

namespace {

constexpr int64_t k3Hours = 3 * 3600;
constexpr int64_t kWeek = 168 * 3600;

// Rethrows a store failure as ErrorData with the original text as detail; the deduced return type
// lets it wrap void calls too.
template <class F>
auto AsErrorData(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    throw constant::ErrorData.WithDetail(e.what());
  }
}

}  // namespace

void certRateLimitForLetEncrypt::genericRateLimit(const Context& ctx, int32_t brand, const std::string& kind,
                                                  const std::string& key, int64_t maximum, int64_t window_sec,
                                                  const Error& refusal) {
  auto ran_out = [&](const std::optional<int64_t>& start) {
    // No window counts as run out. The comparison is strict: a 10800 s window begun at 1000 still
    // holds at 11800 and ends at 11801.
    return !start || *start + window_sec < clock_.NowUnix();
  };
  std::unique_lock lock(mu, std::defer_lock);
  if (ran_out(AsErrorData([&] { return repo_.GetCreatedAtForOperationIncr(ctx, brand, kind, key); }))) {
    // Held until the count is taken, so that concurrent attempts open one window, not several.
    lock.lock();
    // Asked again under the lock, because another thread may have opened the window while this one
    // waited.
    if (ran_out(AsErrorData([&] { return repo_.GetCreatedAtForOperationIncr(ctx, brand, kind, key); })))
      AsErrorData([&] { repo_.TouchNewOperation(ctx, brand, kind, key); });
  }
  int64_t count = repo_.IncrOperation(ctx, brand, kind, key, 1).X;
  // The count includes this attempt, so a maximum of 5 admits four and refuses the fifth.
  if (count >= maximum) throw refusal;
}

void certRateLimitForLetEncrypt::request(const Context& ctx, const std::string& email) {
  genericRateLimit(ctx, entity::CertBrandLetsEncrypt, "order", email, letEncryptMaxOrder3preHours, k3Hours,
                   errCertRateLimitOrder);
}

void certRateLimitForLetEncrypt::Obtain(const Context& ctx, const std::string& email) {
  request(ctx, email);
  genericRateLimit(ctx, entity::CertBrandLetsEncrypt, "obtain", email, letEncryptMaxObtainPreWeek, kWeek,
                   errCertRateLimitObtain);
}

void certRateLimitForLetEncrypt::Renew(const Context& ctx, const std::string& email, const std::string& domain) {
  request(ctx, email);
  // The key joins account and domain, so each domain has its own weekly window.
  genericRateLimit(ctx, entity::CertBrandLetsEncrypt, "renew", email + "/" + domain, letEncryptMaxRenewPreWeek, kWeek,
                   errCertRateLimitRenew);
}

}  // namespace qv::aggr
