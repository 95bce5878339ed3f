#pragma once
// Site certificates: the edge certificate a site's nodes present (applied for through the
// certificate engine and completed in the background, or uploaded), its push to the nodes
// ("SendTls"), the shown status and its window, the renewal callback, and the origin
// certificates signed by the own authority.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/biz/aggr/cert.h"
#include "internal/biz/aggr/site_tasks.h"
#include "internal/model/entity/node.h"
#include "internal/model/entity/site_cert.h"
#include "internal/model/cmd/site_cert.h"
#include "internal/repo/site_cert_repo.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/system_repo.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::repo {
class AtsRepo;
}

namespace qv::aggr {

class SiteFactory;

// What a certificate text tells (its first CERTIFICATE block).
struct ParsedCert {
  std::vector<std::string> dns_names;
  std::vector<std::string> issuer_orgs;
  int64_t not_before = 0;
  int64_t not_after = 0;
};
// The first PEM block of the text as an X.509 certificate; none when the first block is none or
// does not parse.
std::optional<ParsedCert> ParseFirstCertificate(const std::string& pem);
// Whole days from NotBefore to NotAfter.
int32_t ValidDays(const ParsedCert& c);
// After one leading "*.", the host equals the domain or ends with "." + domain (ASCII case folded).
bool HostBelongsToDomain(std::string_view host, std::string_view domain);

struct SiteCertDeps {
  repo::SiteCertRepo& repo;
  CertFactory& certs;
  repo::SiteRepo& sites;
  repo::SystemRepo& system;
  SiteFactory& site_factory;
  repo::AtsRepo& ats;
  const Clock& clock;
};

class SiteCertBase;

class SiteCertFactory {
 public:
  // Installs the renewal callback on the engine (when it can be built).
  explicit SiteCertFactory(SiteCertDeps deps, std::size_t apply_threads = 64);
  ~SiteCertFactory();  // Stop()
  // Stops the application tasks (queued ones are dropped: their rows read 3 after the next start);
  // later applications are refused as on a full queue.
  void Stop();
  SiteCertFactory(const SiteCertFactory&) = delete;
  SiteCertFactory& operator=(const SiteCertFactory&) = delete;

  std::unique_ptr<SiteCertBase> NewSiteCertBase();
  // Blocks until no application task is queued or running (tests).
  void WaitIdle() { apply_pool_.WaitIdle(); }

 private:
  friend class SiteCertBase;
  SiteCertDeps d_;
  // Set at destruction: application tasks stop waiting for the engine (their rows read 3 after
  // the next start).
  std::atomic<bool> stopping_{false};
  SiteTaskPool apply_pool_;
};

class SiteCertBase {
 public:
  explicit SiteCertBase(SiteCertFactory& f) : f_(f) {}

  // Marks or creates the edge row as applying and starts issuing in the background; returns at
  // once. ErrorApplyCertStatus while an issued certificate is applying or valid beyond the window.
  void ApplyEdgeCertificateDo(const Context& ctx, const cmd::ApplyEdgeCertificateCmd& c);
  // Stores the certificate as an uploaded valid edge certificate and pushes it (a failed push is
  // only logged). ErrorParseCert when the text's first block is no certificate.
  void UploadEdgeCertificateDo(const Context& ctx, int64_t site_id, const std::string& certificate,
                               const std::string& private_key);
  // The edge row with its shown status; none: an empty record.
  entity::SiteCert GetEdgeCertificateDo(const Context& ctx, int64_t site_id);
  // The "will expire" window: the setting's limit, 7 when it is missing or 0.
  int32_t GetCertExpireDay(const Context& ctx);
  // "SendTls" to the nodes of the site's region (ErrorSiteNode when it has none).
  void SendEdgeCertificate(const Context& ctx, int64_t site_id, const std::string& certificate,
                           const std::string& domain, const std::string& private_key);
  // The stored edge certificate (whatever its status) to the given nodes; nothing when the row
  // lacks a certificate or key.
  void SendEdgeCertToNode(const Context& ctx, const std::string& site_domain, int64_t site_id,
                          const std::vector<entity::Node>& nodes);
  std::vector<entity::SiteCert> QueryEdgeCertificate(const Context& ctx, const cmd::QueryEdgeCertificateCmd& c);
  std::vector<entity::SiteCert> GetCertsBySiteIDsDO(const Context& ctx, const std::vector<int64_t>& site_ids);
  // The update an issued certificate makes: status 2 with its names, brand, texts, expiry and
  // days; status 3 when it is empty or does not parse.
  cmd::UpdateCertificateCmd HandleCert(const entity::CertFileMixMetadata& files, int64_t site_id);
  void RenewalCertificate(const Context& ctx);

  // Origin certificates. The created row carries its private key; reads never do.
  entity::SiteCert CreateOriginCertificateDo(const Context& ctx, cmd::CreateOriginCertificateCmd c);
  std::pair<std::vector<entity::SiteCert>, int64_t> QueryOriginCertificateDo(const Context& ctx,
                                                                            const cmd::QueryOriginCertificateCmd& c);
  // A row of another site reads as none (an empty record).
  entity::SiteCert GetOriginCertificateDo(const Context& ctx, const cmd::GetOriginCertificateCmd& c);

  // The background part of an application.
  void ApplyCert(int64_t site_id);

 private:
  SiteCertFactory& f_;
};

}  // namespace qv::aggr
