#include "internal/module/edge.h"

#include "internal/module/accounts.h"
#include "internal/module/dns.h"
#include "internal/module/site_store.h"

namespace qv::module {

Edge::Edge(Builder& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  const auto& bc = b.base.config;
  auto& accounts = b.Need<Accounts>("accounts");
  auto& dns = b.Need<Dns>("dns");
  auto& sites = b.Need<SiteStore>("site_store");
  ats = repo::NewAtsRepo(bc.ats, bc.rabbitMQ, bc.server, *b.base.peers.node_producer, data,
                         {.node_url = bc.rabbitMQ.node_url});
  nodes = repo::NewNodeRepo(data, clock);
  regions = repo::NewRegionRepo(data);
  assigned_domains = repo::NewAssignedDomainRepo(data);
  pool_sites = repo::NewPoolSiteRepo(data);
  node_defaults = repo::NewNodeDefaultRepo(data);
  site_holds = aggr::NewSiteStoreDomainHolds(*sites.repo);
  assigned_domain_factory = std::make_unique<aggr::AssignedDomainFactory>(*assigned_domains, *site_holds);
  node_default_factory = std::make_unique<aggr::NodeDefaultFactory>(*node_defaults);
  node_factory = std::make_unique<aggr::NodeFactory>(aggr::NodeDeps{.nodes = *nodes,
                                                                    .ats = *ats,
                                                                    .regions = *regions,
                                                                    .data = data,
                                                                    .sites = *sites.repo,
                                                                    .node_defaults = *node_defaults});
  region_factory = std::make_unique<aggr::RegionFactory>(*regions, data, *node_factory, *dns.factory, *site_holds);
  assigned_domain_uc = std::make_unique<biz::AssignedDomainUseCase>(*assigned_domain_factory, *pool_sites, *accounts.users);
  node_default_uc = std::make_unique<biz::NodeDefaultUseCase>(*node_default_factory);

  admin_assigned_domains = std::make_unique<service::admin::AssignedDomainService>(*assigned_domain_uc);
  admin_node_defaults = std::make_unique<service::admin::NodeDefaultService>(*node_default_uc);
  service::admin::RegisterAssignedDomainAdminRoutes(b.registry.admin, *admin_assigned_domains);
  service::admin::RegisterNodeDefaultAdminRoutes(b.registry.admin, *admin_node_defaults);
}

}  // namespace qv::module
