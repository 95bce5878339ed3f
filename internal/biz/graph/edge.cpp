/*
 * Assembles the edge domain in two phases that fill the same Edge. BuildEdge makes the messenger,
 * the stores and the use cases that need only these and the accounts. BuildEdgeLifecycle then adds
 * the node and region factories and use cases, borrowing objects from the DNS, sites, plans and
 * content graphs. Until the second call has run, those four pointers are null.
 */
#include "internal/biz/graph/edge.h"

#include "internal/biz/aggr/site.h"
#include "internal/biz/graph/content.h"
#include "internal/biz/graph/dns.h"
#include "internal/biz/graph/plans.h"
#include "internal/biz/graph/sites.h"
#include "internal/repo/site_repo.h"

namespace qv::graph {

std::unique_ptr<Edge> BuildEdge(data::Data& data, const Clock& clock, const conf::Bootstrap& bc,
                                mq::MQProducer& node_producer, Accounts& accounts) {
  auto e = std::make_unique<Edge>();
  e->ats = repo::NewAtsRepo(bc.ats, bc.rabbitMQ, bc.server, node_producer, data, {.node_url = bc.rabbitMQ.node_url});
  e->nodes = repo::NewNodeRepo(data, clock);
  e->regions = repo::NewRegionRepo(data);
  e->assigned_domains = repo::NewAssignedDomainRepo(data);
  e->pool_sites = repo::NewPoolSiteRepo(data);
  e->node_defaults = repo::NewNodeDefaultRepo(data);
  e->site_domains = repo::NewSiteRepo(data);
  e->site_holds = aggr::NewSiteStoreDomainHolds(*e->site_domains);
  e->assigned_domain_factory = std::make_unique<aggr::AssignedDomainFactory>(*e->assigned_domains, *e->site_holds);
  e->node_default_factory = std::make_unique<aggr::NodeDefaultFactory>(*e->node_defaults);
  e->assigned_domain_uc =
      std::make_unique<biz::AssignedDomainUseCase>(*e->assigned_domain_factory, *e->pool_sites, *accounts.users);
  e->node_default_uc = std::make_unique<biz::NodeDefaultUseCase>(*e->node_default_factory);
  return e;
}

void BuildEdgeLifecycle(Edge& e, data::Data& data, const Clock& clock, const conf::Bootstrap& bc, Dns& dns,
                        Sites& sites, Plans& plans, Content& content, EdgeLifecycleOptions opts) {
  // The copy lives as long as the Edge, so the ats settings handed to node_uc below do not depend
  // on how long `bc` lives.
  e.ats_conf = bc.ats;
  e.node_factory = std::make_unique<aggr::NodeFactory>(aggr::NodeDeps{.nodes = *e.nodes,
                                                                      .ats = *e.ats,
                                                                      .regions = *e.regions,
                                                                      .data = data,
                                                                      .sites = *sites.repo,
                                                                      .node_defaults = *e.node_defaults});
  // Comes after node_factory, which it dereferences; dns.factory must be set by now too.
  e.region_factory =
      std::make_unique<aggr::RegionFactory>(*e.regions, data, *e.node_factory, *dns.factory, *e.site_holds);
  // A sender given by the caller wins. The default has to be put in here, before the options'
  // sender is moved into the node use case.
  if (!opts.edge_certs) opts.edge_certs = biz::StoredEdgeCertSender(data, *e.ats);
  e.node_uc = std::make_unique<biz::NodeUseCase>(biz::NodeUseCaseDeps{.nodes = *e.node_factory,
                                                                      .regions = *e.regions,
                                                                      .versions = *content.versions,
                                                                      .dns = *dns.factory,
                                                                      .sites = *sites.factory,
                                                                      .site_store = *sites.repo,
                                                                      .edge_certs = std::move(opts.edge_certs),
                                                                      .ats = e.ats_conf,
                                                                      .clock = clock});
  // Of the plans graph only plan_factory is read, which BuildPlans sets, so BuildPlanBinding need
  // not have run before this function.
  e.region_uc = std::make_unique<biz::RegionUseCase>(*e.region_factory, *e.assigned_domains, *sites.repo,
                                                     *e.node_factory, *plans.plan_factory);
}

}  // namespace qv::graph
