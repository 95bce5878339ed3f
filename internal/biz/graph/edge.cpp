#include "internal/biz/graph/edge.h"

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
  e->assigned_domain_factory = std::make_unique<aggr::AssignedDomainFactory>(*e->assigned_domains);
  e->node_default_factory = std::make_unique<aggr::NodeDefaultFactory>(*e->node_defaults);
  e->assigned_domain_uc =
      std::make_unique<biz::AssignedDomainUseCase>(*e->assigned_domain_factory, *e->pool_sites, *accounts.users);
  e->node_default_uc = std::make_unique<biz::NodeDefaultUseCase>(*e->node_default_factory);
  return e;
}

}  // namespace qv::graph
