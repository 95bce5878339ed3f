#pragma once
// The node use case behind the admin node routes: the node aggregate plus the steps that reach into
// sites, certificates and software versions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/biz/aggr/dns.h"
#include "internal/biz/aggr/node.h"
#include "internal/biz/res/node.h"
#include "internal/conf/conf.h"
#include "internal/repo/version_repo.h"
#include "pkg/clock/clock.h"

namespace qv::aggr {
class SiteFactory;
class SiteCertFactory;
}  // namespace qv::aggr

namespace qv::biz {

using snowflake::SFID;

struct NodeUseCaseDeps {
  const aggr::NodeFactory& nodes;
  repo::RegionRepo& regions;
  repo::VersionRepo& versions;
  const aggr::DNSFactory& dns;
  aggr::SiteFactory& sites;
  repo::SiteRepo& site_store;
  aggr::SiteCertFactory& site_certs;  // the sites' edge certificates go to a new node
  const conf::Ats& ats;
  const Clock& clock;
};

class NodeUseCase {
 public:
  explicit NodeUseCase(NodeUseCaseDeps d) : d_(std::move(d)) {}

  SFID CreateNode(const Context& ctx, cmd::CreateNodeCmd c);
  res::GetNodeRes GetNode(const Context& ctx, SFID id);
  void UpdateNodeConfig(const Context& ctx, const cmd::UpdateNodeCmd& c);
  repo::ListResult<res::NodeListRes> QueryNode(const Context& ctx, const cmd::QueryNodeCmd& c);
  void DeleteNode(const Context& ctx, SFID id);
  void ClearNodeCache(const Context& ctx, const std::vector<SFID>& ids);
  void SyncNode(const Context& ctx, const std::vector<SFID>& ids);
  // Each node drops every site it holds ("DumpSite") and gets its region's live sites and their edge
  // certificates again, as a new node does: it then holds what the database holds (after a restore).
  void ResyncNode(const Context& ctx, const std::vector<SFID>& ids);
  void StartNode(const Context& ctx, const std::vector<SFID>& ids, int16_t is_start);
  void StopNode(const Context& ctx, const std::vector<SFID>& ids, int16_t is_start);
  // Telemetry is kept only from one of the node's own addresses (caller_ip).
  void ReportNode(const Context& ctx, const cmd::ReportNodeCmd& c, std::string_view caller_ip);
  void HeartbeatNode(const Context& ctx, const cmd::HeartbeatNodeCmd& c, std::string_view caller_ip);
  // The package path comes from the version record.
  void UpgradeNode(const Context& ctx, const std::vector<SFID>& ids, SFID version_id, const std::string& upgrade_type);
  int32_t GetNodeIsOnline(const entity::NodeTelemetry& t) const;
  // Sends the sites of the node's region (at their stored version - 1) and their edge certificates.
  void CompleteSyncSite(const Context& ctx, const entity::Node& node);

 private:
  NodeUseCaseDeps d_;
};

}  // namespace qv::biz
