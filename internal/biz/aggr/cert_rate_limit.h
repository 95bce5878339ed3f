#pragma once
// Let's Encrypt rate limits, counted in fixed windows of t_cert_operation_incr shared by every
// process on the database: orders per account (300 / 3 h), first issues per account (50 / week),
// renewals per account and domain (5 / week). The attempt itself counts, refused ones too.
#include <cstdint>
#include <mutex>
#include <string>

#include "internal/repo/cert_metadata_repo.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace qv::aggr {

inline constexpr int64_t letEncryptMaxOrder3preHours = 300;
inline constexpr int64_t letEncryptMaxObtainPreWeek = 50;
inline constexpr int64_t letEncryptMaxRenewPreWeek = 5;

class certRateLimitForLetEncrypt {
 public:
  certRateLimitForLetEncrypt(repo::CertObtainMetadata& repo, const Clock& clock) : repo_(repo), clock_(clock) {}

  // One "order" for the e-mail, then one "obtain"; throws the refusal.
  void Obtain(const Context& ctx, const std::string& email);
  // One "order" for the e-mail, then one "renew" for e-mail "/" domain.
  void Renew(const Context& ctx, const std::string& email, const std::string& domain);
  void request(const Context& ctx, const std::string& email);

 private:
  void genericRateLimit(const Context& ctx, int32_t brand, const std::string& kind, const std::string& key,
                        int64_t maximum, int64_t window_sec, const Error& refusal);

  repo::CertObtainMetadata& repo_;
  const Clock& clock_;
  std::mutex mu;
};

}  // namespace qv::aggr
