#pragma once
// The certificate operations of the site API: each checks that the caller may act on the site
// (CheckSitePermission of the site use case), then calls the site-certificate aggregate.
#include <cstdint>
#include <utility>
#include <vector>

#include "internal/biz/aggr/site_cert.h"
#include "internal/repo/site_repo.h"
#include "pkg/context/context.h"

namespace qv::biz {

class SiteCertUseCase {
 public:
  SiteCertUseCase(repo::SiteRepo& sites, aggr::SiteCertFactory& certs) : sites_(sites), certs_(certs) {}

  void ApplyEdgeCertificate(const Context& ctx, const cmd::ApplyEdgeCertificateCmd& c);
  void UploadEdgeCertificate(const Context& ctx, const cmd::UploadEdgeCertificateCmd& c);
  entity::SiteCert GetEdgeCertificate(const Context& ctx, const cmd::GetEdgeCertificateCmd& c);
  entity::SiteCert CreateOriginCertificate(const Context& ctx, const cmd::CreateOriginCertificateCmd& c);
  std::pair<std::vector<entity::SiteCert>, int64_t> QueryOriginCertificate(const Context& ctx,
                                                                          const cmd::QueryOriginCertificateCmd& c);
  entity::SiteCert GetOriginCertificate(const Context& ctx, const cmd::GetOriginCertificateCmd& c);

 private:
  repo::SiteRepo& sites_;
  aggr::SiteCertFactory& certs_;
};

// The customer's certificate counts over every certificate of their sites.
class CertUseCase {
 public:
  CertUseCase(repo::SiteRepo& sites, aggr::SiteCertFactory& certs, const Clock& clock)
      : sites_(sites), certs_(certs), clock_(clock) {}

  struct Counts {
    int64_t expired = 0;
    int64_t will_expire = 0;
  };
  // ErrorUserIdParse without a caller id.
  Counts GetCertificateCount(const Context& ctx);

 private:
  repo::SiteRepo& sites_;
  aggr::SiteCertFactory& certs_;
  const Clock& clock_;
};

}  // namespace qv::biz
