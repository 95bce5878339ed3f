/*
 * Joins parts of six other modules into the node and region use cases, wraps each in an admin
 * service and registers that service's routes. It creates no repository or aggregate of its own,
 * so all six must be built before it. Nothing is registered on the user listener.
 */
#include "internal/module/nodes.h"

#include "internal/module/certs.h"
#include "internal/module/content.h"
#include "internal/module/dns.h"
#include "internal/module/edge.h"
#include "internal/module/plans.h"
#include "internal/module/sites.h"

namespace qv::module {

Nodes::Nodes(Builder<Nodes>& b) {
  auto& edge = b.Need<Edge>();
  auto& dns = b.Need<Dns>();
  auto& sites = b.Need<Sites>();
  auto& plans = b.Need<Plans>();
  auto& content = b.Need<Content>();
  auto& certs = b.Need<Certs>();
  // Designated initializers must follow the order in which the struct declares its fields, so a
  // new dependency goes in at its declared place.
  node_uc_ = std::make_unique<biz::NodeUseCase>(biz::NodeUseCaseDeps{.nodes = edge.node_factory(),
                                                                    .regions = edge.regions(),
                                                                    .versions = content.versions(),
                                                                    .dns = dns.factory(),
                                                                    .sites = sites.factory(),
                                                                    .site_store = sites.repo(),
                                                                    .site_certs = certs.site_cert_factory(),
                                                                    .ats = b.base.config.ats,
                                                                    .clock = b.base.clock});
  // Takes the same node factory and site repository as the node use case, so both work on the same
  // objects.
  region_uc_ = std::make_unique<biz::RegionUseCase>(edge.region_factory(), edge.assigned_domains(), sites.repo(),
                                                   edge.node_factory(), plans.plan_factory());
  admin_nodes_ = std::make_unique<service::admin::NodeService>(*node_uc_);
  admin_regions_ = std::make_unique<service::admin::RegionService>(*region_uc_);
  service::admin::RegisterNodeAdminRoutes(b.registry.admin, *admin_nodes_);
  service::admin::RegisterRegionAdminRoutes(b.registry.admin, *admin_regions_);
}

}  // namespace qv::module
