#pragma once
// Error reasons of the certificate engine and the errors built from them: code 500, the member's
// name as reason (and as the value's name), a fixed message.
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace qv::aggr {

enum class CertReason : int32_t {
  _CertReason = 0,
  CertReasonRateLimitOrder = 1,
  CertReasonRateLimitObtain = 2,
  CertReasonRateLimitRenew = 3,
  CertReasonObtaining = 4,
  CertReasonObtainFailed = 5,
};
inline constexpr int32_t kCertReasonDefaultCode = 500;
// "" for a value that is not a member.
std::string_view CertReasonName(CertReason r) noexcept;
// -1 for a name that is not a member.
int32_t CertReasonValue(std::string_view name) noexcept;

inline const Error errCertRateLimitOrder{500, "CertReasonRateLimitOrder", "申请证书速率限制/请求速度限制",
                                         "CertReasonRateLimitOrder"};
inline const Error errCertRateLimitObtain{500, "CertReasonRateLimitObtain", "申请证书速率限制/证书申请限制",
                                          "CertReasonRateLimitObtain"};
inline const Error errCertRateLimitRenew{500, "CertReasonRateLimitRenew", "申请证书速率限制/证书续签限制",
                                         "CertReasonRateLimitRenew"};
inline const Error errCertObtaining{500, "CertReasonObtaining", "正在申请证书", "CertReasonObtaining"};
inline const Error errCertObtainFailed{500, "CertReasonObtainFailed", "证书申请失败", "CertReasonObtainFailed"};

// A copy of `base` whose log detail carries the failed step ("describe"), the domain when known
// and the cause.
Error CertError(const Error& base, std::string_view describe, std::string_view domain, std::string_view cause);

}  // namespace qv::aggr
