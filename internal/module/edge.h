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

struct Accounts;
struct Dns;
struct SiteStore;

// Members in build order: later ones use earlier ones and are destroyed first.
struct Edge final : Module {
  static constexpr std::string_view kName = "edge";
  using Needs = std::tuple<Accounts, Dns, SiteStore>;
  explicit Edge(Builder<Edge>& b);

  repo::AtsRepo& ats() const { return *ats_; }
  repo::NodeRepo& nodes() const { return *nodes_; }
  repo::RegionRepo& regions() const { return *regions_; }
  repo::AssignedDomainRepo& assigned_domains() const { return *assigned_domains_; }
  aggr::AssignedDomainFactory& assigned_domain_factory() const { return *assigned_domain_factory_; }
  aggr::NodeFactory& node_factory() const { return *node_factory_; }
  aggr::RegionFactory& region_factory() const { return *region_factory_; }

 private:
  std::unique_ptr<repo::AtsRepo> ats_;
  std::unique_ptr<repo::NodeRepo> nodes_;
  std::unique_ptr<repo::RegionRepo> regions_;
  std::unique_ptr<repo::AssignedDomainRepo> assigned_domains_;
  std::unique_ptr<repo::PoolSiteRepo> pool_sites_;
  std::unique_ptr<aggr::SiteDomainHolds> site_holds_;
  std::unique_ptr<repo::NodeDefaultRepo> node_defaults_;
  std::unique_ptr<aggr::AssignedDomainFactory> assigned_domain_factory_;
  std::unique_ptr<aggr::NodeDefaultFactory> node_default_factory_;
  std::unique_ptr<aggr::NodeFactory> node_factory_;
  std::unique_ptr<aggr::RegionFactory> region_factory_;
  std::unique_ptr<biz::AssignedDomainUseCase> assigned_domain_uc_;
  std::unique_ptr<biz::NodeDefaultUseCase> node_default_uc_;
  std::unique_ptr<service::admin::AssignedDomainService> admin_assigned_domains_;
  std::unique_ptr<service::admin::NodeDefaultService> admin_node_defaults_;
};

}  // namespace qv::module
