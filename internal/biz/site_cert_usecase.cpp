/*
 * Puts a site permission check in front of the certificate operations and counts a user's expiring
 * certificates. The per-site methods call CheckSitePermission first and reach the certificate
 * object only if it returns without throwing. The count takes no site id; it starts from the
 * caller's own id and looks up the sites itself.
 */
#include "internal/biz/site_cert_usecase.h"

#include "internal/biz/site_usecase.h"
#include "internal/constant/errors.h"
#include "pkg/context/caller.h"

namespace qv::biz {

// The check must stay ahead of the call, or the certificate work would start before the caller's
// right to the site was tested.
void SiteCertUseCase::ApplyEdgeCertificate(const Context& ctx, const cmd::ApplyEdgeCertificateCmd& c) {
  CheckSitePermission(ctx, sites_, c.ID);
  certs_.NewSiteCertBase()->ApplyEdgeCertificateDo(ctx, c);
}

void SiteCertUseCase::UploadEdgeCertificate(const Context& ctx, const cmd::UploadEdgeCertificateCmd& c) {
  CheckSitePermission(ctx, sites_, c.ID);
  certs_.NewSiteCertBase()->UploadEdgeCertificateDo(ctx, c.ID, c.Certificate, c.PrivateKey);
}

entity::SiteCert SiteCertUseCase::GetEdgeCertificate(const Context& ctx, const cmd::GetEdgeCertificateCmd& c) {
  CheckSitePermission(ctx, sites_, c.ID);
  return certs_.NewSiteCertBase()->GetEdgeCertificateDo(ctx, c.ID);
}

entity::SiteCert SiteCertUseCase::CreateOriginCertificate(const Context& ctx, const cmd::CreateOriginCertificateCmd& c) {
  CheckSitePermission(ctx, sites_, c.ID);
  return certs_.NewSiteCertBase()->CreateOriginCertificateDo(ctx, c);
}

std::pair<std::vector<entity::SiteCert>, int64_t> SiteCertUseCase::QueryOriginCertificate(
    const Context& ctx, const cmd::QueryOriginCertificateCmd& c) {
  CheckSitePermission(ctx, sites_, c.ID);
  return certs_.NewSiteCertBase()->QueryOriginCertificateDo(ctx, c);
}

entity::SiteCert SiteCertUseCase::GetOriginCertificate(const Context& ctx, const cmd::GetOriginCertificateCmd& c) {
  CheckSitePermission(ctx, sites_, c.ID);
  return certs_.NewSiteCertBase()->GetOriginCertificateDo(ctx, c);
}

CertUseCase::Counts CertUseCase::GetCertificateCount(const Context& ctx) {
  const int64_t uid = caller::UserIDFrom(ctx);
  // A user id of 0 means no user could be read from the context, so the count stops before
  // querying sites.
  if (uid == 0) throw constant::ErrorUserIdParse;
  std::vector<int64_t> ids;
  for (const auto& s : sites_.GetByUserIDsAndSiteIDs(ctx, {uid}, {})) ids.push_back(s.ID);
  Counts out;
  // A user without sites gets zero counts, and the certificate lookup is skipped.
  if (ids.empty()) return out;
  auto base = certs_.NewSiteCertBase();
  auto rows = base->GetCertsBySiteIDsDO(ctx, ids);
  const int32_t window = base->GetCertExpireDay(ctx);
  // Window and time are read once, so the rows are all judged against the same moment.
  const int64_t now = clock_.NowUnix();
  for (auto& r : rows) {
    switch (r.GetEdgeCertificateStatus(window, now)) {
      case entity::CertWillExpired:
        ++out.will_expire;
        break;
      case entity::CertExpired:
        ++out.expired;
        break;
      // Other statuses are left out, so the two counts may add up to less than the number of rows.
      default:
        break;
    }
  }
  return out;
}

}  // namespace qv::biz
