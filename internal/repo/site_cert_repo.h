#pragma once
// The site certificates (t_site_cert): one edge row per site (the first in id order when several)
// and any number of origin rows. Private keys are sealed under the data key in the stored text and
// opened on read. Every operation joins the Context's transaction; a database failure is ErrorData.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/model/entity/site_cert.h"
#include "internal/model/cmd/site_cert.h"
#include "internal/data/db/data.h"
#include "pkg/context/context.h"

namespace qv::repo {

class SiteCertRepo {
 public:
  virtual ~SiteCertRepo() = default;
  // An edge row (type 1 whatever the command says). A site has at most one live edge row:
  // data::UniqueViolation when it already has one.
  virtual void CreateEdgeCertificate(const Context& ctx, const cmd::ApplyEdgeCertificateCmd& c) = 0;
  // An origin row with f_domain = the hosts joined by ","; returns it.
  virtual entity::SiteCert CreateOriginCertificate(const Context& ctx, const cmd::CreateOriginCertificateCmd& c) = 0;
  // Rows of both types of the sites, without certificate texts and keys.
  virtual std::vector<entity::SiteCert> GetCertsBySiteIDs(const Context& ctx, const std::vector<int64_t>& site_ids) = 0;
  // The site's edge row; none: an empty record (ID 0).
  virtual entity::SiteCert GetEdgeCertificate(const Context& ctx, int64_t site_id) = 0;
  // The origin row of that id; none: an empty record.
  virtual entity::SiteCert GetOriginCertificate(const Context& ctx, int64_t cert_id) = 0;
  virtual std::vector<entity::SiteCert> QueryEdgeCertificate(const Context& ctx, const cmd::QueryEdgeCertificateCmd& c) = 0;
  // The site's origin rows of one page (without keys) and their count before paging.
  virtual std::pair<std::vector<entity::SiteCert>, int64_t> QueryOriginCertificate(
      const Context& ctx, const cmd::QueryOriginCertificateCmd& c) = 0;
  // The non-empty members of the command onto the site's edge rows; no row is no error.
  virtual void UpdateCertificate(const Context& ctx, const cmd::UpdateCertificateCmd& c) = 0;
  // The edge row `seen` becomes an application (status 1, source 1) when it still holds the
  // status and source it was read with; false when another write came first.
  virtual bool MarkEdgeApplying(const Context& ctx, const entity::SiteCert& seen) = 0;
  // Applications left running (status 1) become failed (3).
  virtual void UpdateCertApplyFail(const Context& ctx) = 0;
};

// `data_key`: the 32 raw bytes of security.data_key.
std::unique_ptr<SiteCertRepo> NewSiteCertRepo(data::TransactionRepo& data, std::string data_key);

}  // namespace qv::repo
