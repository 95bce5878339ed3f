/*
 * Translates certificate error reasons to names and back, and builds errors that carry a log
 * detail. Both lookups scan the same table, so a new enum member needs a row there, or its name
 * reads as "" and its value as -1.
 */
#include "internal/biz/aggr/cert_err.h"

#include <array>
#include <utility>

namespace qv::aggr {

namespace {
constexpr std::array<std::pair<CertReason, std::string_view>, 6> kNames{{
    {CertReason::_CertReason, "_CertReason"},
    {CertReason::CertReasonRateLimitOrder, "CertReasonRateLimitOrder"},
    {CertReason::CertReasonRateLimitObtain, "CertReasonRateLimitObtain"},
    {CertReason::CertReasonRateLimitRenew, "CertReasonRateLimitRenew"},
    {CertReason::CertReasonObtaining, "CertReasonObtaining"},
    {CertReason::CertReasonObtainFailed, "CertReasonObtainFailed"},
}};
}  // namespace

std::string_view CertReasonName(CertReason r) noexcept {
  for (const auto& [v, n] : kNames)
    if (v == r) return n;
  return "";
}

int32_t CertReasonValue(std::string_view name) noexcept {
  for (const auto& [v, n] : kNames)
    if (n == name) return static_cast<int32_t>(v);
  // Zero is a member's value, so "not found" has to be negative.
  return -1;
}

Error CertError(const Error& base, std::string_view describe, std::string_view domain, std::string_view cause) {
  // Yields e.g. "describe=order domain=a.com cause=timeout"; an empty domain or cause drops its
  // whole part.
  std::string detail = "describe=" + std::string(describe);
  if (!domain.empty()) detail += " domain=" + std::string(domain);
  if (!cause.empty()) detail += " cause=" + std::string(cause);
  return base.WithDetail(std::move(detail));
}

}  // namespace qv::aggr
