/*
 * Builds the node messenger, the edge stores and the node, region, assigned-domain and
 * node-default factories. The messenger sends through the node producer from the peers, and the
 * node factory combines it with the stores. The region factory sits on top, using the node and DNS
 * factories. Only assigned domains and node defaults get use cases and routes here.
 */
#include "internal/module/edge.h"

#include "internal/module/accounts.h"
#include "internal/module/dns.h"
#include "internal/module/site_store.h"

namespace qv::module {

Edge::Edge(Builder<Edge>& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  const auto& bc = b.base.config;
  auto& accounts = b.Need<Accounts>();
  auto& dns = b.Need<Dns>();
  // This is the SiteStore module, not Sites: Sites comes after Edge in the build list, so it could
  // not be taken here.
  auto& sites = b.Need<SiteStore>();
  ats_ = repo::NewAtsRepo(bc.ats, bc.rabbitMQ, bc.server, b.base.peers.node_producer, data,
                         {.node_url = bc.rabbitMQ.node_url});
  nodes_ = repo::NewNodeRepo(data, clock);
  regions_ = repo::NewRegionRepo(data);
  assigned_domains_ = repo::NewAssignedDomainRepo(data);
  pool_sites_ = repo::NewPoolSiteRepo(data);
  node_defaults_ = repo::NewNodeDefaultRepo(data);
  // One holds object serves both the assigned-domain factory and the region factory, so it must be
  // built before either.
  site_holds_ = aggr::NewSiteStoreDomainHolds(sites.repo());
  assigned_domain_factory_ = std::make_unique<aggr::AssignedDomainFactory>(*assigned_domains_, *site_holds_);
  node_default_factory_ = std::make_unique<aggr::NodeDefaultFactory>(*node_defaults_);
  node_factory_ = std::make_unique<aggr::NodeFactory>(aggr::NodeDeps{.nodes = *nodes_,
                                                                    .ats = *ats_,
                                                                    .regions = *regions_,
                                                                    .data = data,
                                                                    .sites = sites.repo(),
                                                                    .node_defaults = *node_defaults_});
  // Dereferences node_factory_, so it has to follow the node factory.
  region_factory_ = std::make_unique<aggr::RegionFactory>(*regions_, data, *node_factory_, dns.factory(), *site_holds_);
  assigned_domain_uc_ = std::make_unique<biz::AssignedDomainUseCase>(*assigned_domain_factory_, *pool_sites_, accounts.users());
  node_default_uc_ = std::make_unique<biz::NodeDefaultUseCase>(*node_default_factory_);

  admin_assigned_domains_ = std::make_unique<service::admin::AssignedDomainService>(*assigned_domain_uc_);
  admin_node_defaults_ = std::make_unique<service::admin::NodeDefaultService>(*node_default_uc_);
  service::admin::RegisterAssignedDomainAdminRoutes(b.registry.admin, *admin_assigned_domains_);
  service::admin::RegisterNodeDefaultAdminRoutes(b.registry.admin, *admin_node_defaults_);
}

}  // namespace qv::module
