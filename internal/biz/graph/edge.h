#pragma once
// The edge domain of the object graph: the node messenger, the node, region, pool and node-default
// stores, and the use cases of the pool and the node defaults.
#include <memory>

#include "internal/biz/aggr/assigned_domain.h"
#include "internal/biz/aggr/node_default.h"
#include "internal/biz/assigned_domain_usecase.h"
#include "internal/biz/graph/accounts.h"
#include "internal/biz/node_default_usecase.h"
#include "internal/conf/conf.h"
#include "internal/data/db/data.h"
#include "internal/data/mq/producer.h"
#include "internal/repo/assigned_domain_repo.h"
#include "internal/repo/ats_repo.h"
#include "internal/repo/node_default_repo.h"
#include "internal/repo/node_repo.h"
#include "internal/repo/region_repo.h"
#include "pkg/clock/clock.h"

namespace qv::graph {

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Edge {
  std::unique_ptr<repo::AtsRepo> ats;
  std::unique_ptr<repo::NodeRepo> nodes;
  std::unique_ptr<repo::RegionRepo> regions;
  std::unique_ptr<repo::AssignedDomainRepo> assigned_domains;
  std::unique_ptr<repo::PoolSiteRepo> pool_sites;
  std::unique_ptr<repo::NodeDefaultRepo> node_defaults;
  std::unique_ptr<aggr::AssignedDomainFactory> assigned_domain_factory;
  std::unique_ptr<aggr::NodeDefaultFactory> node_default_factory;
  std::unique_ptr<biz::AssignedDomainUseCase> assigned_domain_uc;
  std::unique_ptr<biz::NodeDefaultUseCase> node_default_uc;
};

std::unique_ptr<Edge> BuildEdge(data::Data& data, const Clock& clock, const conf::Bootstrap& bc,
                                mq::MQProducer& node_producer, Accounts& accounts);

}  // namespace qv::graph
