#pragma once
// A site's certificate row (edge or origin) and the status the consoles are shown.
#include <cstdint>
#include <utility>

#include "internal/model/pobj/site_cert.h"

namespace qv::entity {

enum SiteCertType : int16_t { EdgeCertType = 1, OriginCertType = 2 };
enum SiteCertSource : int16_t { ApplyCertType = 1, UploadCertType = 2 };
// 4 and 5 are only shown, never stored.
enum SiteCertStatus : int16_t {
  CertApplyStatus = 1,
  CertNormal = 2,
  CertFail = 3,
  CertWillExpired = 4,
  CertExpired = 5,
};

// The "will expire" window when the setting names none.
inline constexpr int32_t kDefaultCertExpireDay = 7;

struct SiteCert : pobj::SiteCert {
  SiteCert() = default;
  explicit SiteCert(pobj::SiteCert r) : pobj::SiteCert(std::move(r)) {}

  // For a stored 2: 4 within `window_days` of the expiry, 5 past it, else 2. Other statuses as
  // stored. Also written into Status (never stored).
  int16_t GetEdgeCertificateStatus(int32_t window_days, int64_t now_unix) {
    if (Status == CertNormal) {
      const double days_left = static_cast<double>(ExpireAt - now_unix) / 3600.0 / 24.0;
      if (days_left < 0)
        Status = CertExpired;
      else if (days_left <= window_days)
        Status = CertWillExpired;
    }
    return Status;
  }
};

}  // namespace qv::entity
