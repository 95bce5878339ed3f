#include "internal/module/nodes.h"

#include "internal/module/certs.h"
#include "internal/module/content.h"
#include "internal/module/dns.h"
#include "internal/module/edge.h"
#include "internal/module/plans.h"
#include "internal/module/sites.h"

namespace qv::module {

Nodes::Nodes(Builder& b) {
  auto& edge = b.Need<Edge>("edge");
  auto& dns = b.Need<Dns>("dns");
  auto& sites = b.Need<Sites>("sites");
  auto& plans = b.Need<Plans>("plans");
  auto& content = b.Need<Content>("content");
  auto& certs = b.Need<Certs>("certs");
  auto edge_certs = [&certs](const Context& ctx, const std::string& domain, snowflake::SFID site_id,
                             const repo::Nodes& nodes) {
    if (!certs.site_cert_factory) return;  // stopped
    certs.site_cert_factory->NewSiteCertBase()->SendEdgeCertToNode(ctx, domain, site_id, nodes);
  };
  node_uc = std::make_unique<biz::NodeUseCase>(biz::NodeUseCaseDeps{.nodes = *edge.node_factory,
                                                                    .regions = *edge.regions,
                                                                    .versions = *content.versions,
                                                                    .dns = *dns.factory,
                                                                    .sites = *sites.factory,
                                                                    .site_store = *sites.repo,
                                                                    .edge_certs = std::move(edge_certs),
                                                                    .ats = b.base.config.ats,
                                                                    .clock = b.base.clock});
  region_uc = std::make_unique<biz::RegionUseCase>(*edge.region_factory, *edge.assigned_domains, *sites.repo,
                                                   *edge.node_factory, *plans.plan_factory);
  admin_nodes = std::make_unique<service::admin::NodeService>(*node_uc);
  admin_regions = std::make_unique<service::admin::RegionService>(*region_uc);
  service::admin::RegisterNodeAdminRoutes(b.registry.admin, *admin_nodes);
  service::admin::RegisterRegionAdminRoutes(b.registry.admin, *admin_regions);
}

}  // namespace qv::module
