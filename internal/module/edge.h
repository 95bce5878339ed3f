#pragma once
// The edge: the node messenger, the node, region, pool and node-default stores, the node and
// region aggregates, and the pool and node-default routes. The node and region routes, whose use
// cases reach the sites, live in the nodes module.
#include <memory>

#include "internal/biz/aggr/assigned_domain.h"
#include "internal/biz/aggr/node.h"
#include "internal/biz/aggr/node_default.h"
#include "internal/biz/aggr/region.h"
#include "internal/biz/assigned_domain_usecase.h"
#include "internal/biz/node_default_usecase.h"
#include "internal/module/module.h"
#include "internal/repo/assigned_domain_repo.h"
#include "internal/repo/ats_repo.h"
#include "internal/repo/node_default_repo.h"
#include "internal/repo/node_repo.h"
#include "internal/repo/region_repo.h"
#include "internal/service/admin/assigned_domain_service.h"
#include "internal/service/admin/node_default_service.h"

namespace qv::module {

// Members in build order: later ones use earlier ones and are destroyed first.
struct Edge final : Module {
  explicit Edge(Builder& b);

  std::unique_ptr<repo::AtsRepo> ats;
  std::unique_ptr<repo::NodeRepo> nodes;
  std::unique_ptr<repo::RegionRepo> regions;
  std::unique_ptr<repo::AssignedDomainRepo> assigned_domains;
  std::unique_ptr<repo::PoolSiteRepo> pool_sites;
  std::unique_ptr<aggr::SiteDomainHolds> site_holds;
  std::unique_ptr<repo::NodeDefaultRepo> node_defaults;
  std::unique_ptr<aggr::AssignedDomainFactory> assigned_domain_factory;
  std::unique_ptr<aggr::NodeDefaultFactory> node_default_factory;
  std::unique_ptr<aggr::NodeFactory> node_factory;
  std::unique_ptr<aggr::RegionFactory> region_factory;
  std::unique_ptr<biz::AssignedDomainUseCase> assigned_domain_uc;
  std::unique_ptr<biz::NodeDefaultUseCase> node_default_uc;
  std::unique_ptr<service::admin::AssignedDomainService> admin_assigned_domains;
  std::unique_ptr<service::admin::NodeDefaultService> admin_node_defaults;
};

}  // namespace qv::module
