#pragma once
// The node aggregate: an edge node's creation with its region A records and agent set-up, its
// changes and deletion, configuration pushes, cache purges, start/stop and upgrades. NodeBase
// holds only references and is made per operation by NodeFactory.
//
// Calls to the node agent and to the broker run outside database transactions: agent calls are
// bounded by the messenger's own timeouts, broker waits by the request deadline. A silent agent
// never holds a transaction.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/biz/aggr/dns.h"
#include "internal/model/entity/node.h"
#include "internal/model/cmd/node.h"
#include "internal/data/db/data.h"
#include "internal/repo/ats_repo.h"
#include "internal/repo/node_default_repo.h"
#include "internal/repo/node_repo.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_repo.h"

namespace qv::aggr {

using snowflake::SFID;

struct NodeDeps {
  repo::NodeRepo& nodes;
  repo::AtsRepo& ats;
  repo::RegionRepo& regions;
  data::TransactionRepo& data;
  repo::SiteRepo& sites;
  repo::NodeDefaultRepo& node_defaults;
};

class NodeBase {
 public:
  explicit NodeBase(const NodeDeps& d) : d_(d) {}

  // Checks, defaults and region; the agent's connection set-up; then in one transaction the row
  // and the region's A records. After the commit: the configuration (automatic nodes) and
  // "DumpSite". Failures after the commit leave the node and answer a plain error.
  // `after_agent`, when given, receives the context the steps after the agent call ran on: the
  // request's, with the time the agent took given back.
  entity::Node CreateDo(const Context& ctx, const DNSFactory& dnsf, cmd::CreateNodeCmd c,
                        Context* after_agent = nullptr);
  void UpdateNodeDo(const Context& ctx, const DNSFactory& dnsf, const cmd::UpdateNodeCmd& c);
  void DeleteDo(const Context& ctx, SFID id, const DNSFactory& dnsf);
  void ClearCacheDo(const Context& ctx, const std::vector<SFID>& ids);
  // "SetConfig" to each node; every id must name a distinct live node (ErrorParamIllegal).
  void SyncDo(const Context& ctx, const std::vector<SFID>& ids);
  void ChangeStatusDo(const Context& ctx, const std::vector<SFID>& ids, int16_t is_start);
  void UpgradeDo(const Context& ctx, const std::vector<SFID>& ids, SFID version_id, const std::string& upgrade_type,
                 const std::string& file_path);
  std::vector<entity::Node> GetNodeListByRegionID(const Context& ctx, SFID region_id);

  repo::ListResult<entity::Node> QueryDo(const Context& ctx, const cmd::QueryNodeCmd& c) {
    return d_.nodes.Query(ctx, c);
  }
  entity::Node GetDo(const Context& ctx, SFID id) { return d_.nodes.Get(ctx, id); }
  std::vector<entity::Node> GetAutoSyncDO(const Context& ctx) { return d_.nodes.GetAutoSync(ctx); }
  std::vector<entity::Node> GetByRegionIDDo(const Context& ctx, SFID region_id) {
    return d_.nodes.GetByRegionID(ctx, region_id);
  }
  std::vector<entity::Node> GetByRegionIDs(const Context& ctx, const std::vector<SFID>& ids) {
    return d_.nodes.GetByRegionIDs(ctx, ids);
  }
  std::vector<entity::Node> GetUnscopedNodeListByIDs(const Context& ctx, const std::vector<SFID>& ids) {
    return d_.nodes.GetUnscopedNodeListByIDs(ctx, ids);
  }
  void ReportDo(const Context& ctx, const cmd::ReportNodeCmd& c, std::string_view caller_ip) {
    d_.nodes.Report(ctx, c, caller_ip);
  }
  void HeartbeatDo(const Context& ctx, const cmd::HeartbeatNodeCmd& c, std::string_view caller_ip) {
    d_.nodes.Heartbeat(ctx, c, caller_ip);
  }
  entity::NodeTelemetry GetAtsInfoDo(SFID id) { return d_.nodes.GetAtsInfo(id); }
  void DumpSite(const Context& ctx, const repo::Nodes& nodes) { d_.ats.DumpSite(ctx, nodes); }

 private:
  void createNodeHandle(const Context& ctx, const cmd::CreateNodeCmd& c);
  void checkNodeName(const Context& ctx, const std::string& name);
  void checkNodePublicIP(const Context& ctx, const std::string& list, SFID own_id);
  void checkNodePrivateIP(const Context& ctx, const std::string& list, SFID own_id);
  void setNodeDefault(const Context& ctx, cmd::CreateNodeCmd& c);
  void UpdateNodePublicIPHandle(const Context& tx, const DNSFactory& dnsf, const entity::Node& before,
                                const std::string& new_list);
  void UpdateNodeRegionHandle(const Context& tx, const DNSFactory& dnsf, const entity::Node& before,
                              const cmd::UpdateNodeCmd& c, const std::string& current_list);
  // The live nodes of the list (id and the given columns), newest first.
  std::vector<entity::Node> Lookup(const Context& ctx, const std::vector<SFID>& ids,
                                   std::vector<std::string> columns);

  NodeDeps d_;
};

class NodeFactory {
 public:
  explicit NodeFactory(NodeDeps d) : d_(d) {}
  std::unique_ptr<NodeBase> NewNodeBase() const { return std::make_unique<NodeBase>(d_); }
  repo::NodeRepo& Nodes() const { return d_.nodes; }
  repo::AtsRepo& Ats() const { return d_.ats; }

 private:
  NodeDeps d_;
};

// The cache-file extensions of the rules' comma lists in rule order, each kept at its first
// occurrence.
std::vector<std::string> CacheFileTypes(const std::vector<std::string>& suffix_lists);

}  // namespace qv::aggr
