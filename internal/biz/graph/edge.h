#pragma once
// The edge domain of the object graph: the node messenger, the node, region, pool and node-default
// stores, and the use cases of the pool and the node defaults. The node and region life cycles need
// the DNS, sites, plans and content domains, which are built after this one: BuildEdgeLifecycle
// completes the domain once they exist.
#include <memory>

#include "internal/biz/aggr/assigned_domain.h"
#include "internal/biz/aggr/node.h"
#include "internal/biz/aggr/region.h"
#include "internal/biz/aggr/node_default.h"
#include "internal/biz/assigned_domain_usecase.h"
#include "internal/biz/graph/accounts.h"
#include "internal/biz/node_default_usecase.h"
#include "internal/biz/node_usecase.h"
#include "internal/biz/region_usecase.h"
#include "internal/conf/conf.h"
#include "internal/data/db/data.h"
#include "internal/data/mq/producer.h"
#include "internal/repo/assigned_domain_repo.h"
#include "internal/repo/ats_repo.h"
#include "internal/repo/node_default_repo.h"
#include "internal/repo/node_repo.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_repo.h"
#include "pkg/clock/clock.h"

namespace qv::graph {

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Edge {
  std::unique_ptr<repo::AtsRepo> ats;
  std::unique_ptr<repo::NodeRepo> nodes;
  std::unique_ptr<repo::RegionRepo> regions;
  std::unique_ptr<repo::AssignedDomainRepo> assigned_domains;
  std::unique_ptr<repo::PoolSiteRepo> pool_sites;
  // The live sites' domains as the pool and the regions see them: a reader of the site table of
  // this domain's own, since the sites domain is built after this one.
  std::unique_ptr<repo::SiteRepo> site_domains;
  std::unique_ptr<aggr::SiteDomainHolds> site_holds;
  std::unique_ptr<repo::NodeDefaultRepo> node_defaults;
  std::unique_ptr<aggr::AssignedDomainFactory> assigned_domain_factory;
  std::unique_ptr<aggr::NodeDefaultFactory> node_default_factory;
  std::unique_ptr<biz::AssignedDomainUseCase> assigned_domain_uc;
  std::unique_ptr<biz::NodeDefaultUseCase> node_default_uc;
  // Filled by BuildEdgeLifecycle.
  conf::Ats ats_conf;
  std::unique_ptr<aggr::NodeFactory> node_factory;
  std::unique_ptr<aggr::RegionFactory> region_factory;
  std::unique_ptr<biz::NodeUseCase> node_uc;
  std::unique_ptr<biz::RegionUseCase> region_uc;
};

struct Dns;
struct Sites;
struct Plans;
struct Content;

struct EdgeLifecycleOptions {
  // Empty: the site's edge certificate row is read and sent as it is stored.
  biz::EdgeCertSender edge_certs;
};

std::unique_ptr<Edge> BuildEdge(data::Data& data, const Clock& clock, const conf::Bootstrap& bc,
                                mq::MQProducer& node_producer, Accounts& accounts);

// The node and region factories and use cases over the domains built after the edge domain; all
// of them outlive the use cases' calls.
void BuildEdgeLifecycle(Edge& e, data::Data& data, const Clock& clock, const conf::Bootstrap& bc, Dns& dns,
                        Sites& sites, Plans& plans, Content& content, EdgeLifecycleOptions opts = {});

}  // namespace qv::graph
