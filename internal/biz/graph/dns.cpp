#include "internal/biz/graph/dns.h"

namespace qv::graph {

std::unique_ptr<Dns> BuildDns(data::Data& data, mq::MQProducer& dns_producer) {
  auto g = std::make_unique<Dns>();
  g->origin_repo = repo::NewDNSRecordOriginRepo(data);
  g->link_repo = repo::NewDNSRecordLinkRepo(data);
  g->notifier = repo::NewDNSNotifier(dns_producer, &data);
  g->factory = std::make_unique<aggr::DNSFactory>(*g->origin_repo, *g->link_repo, *g->notifier, data);
  return g;
}

}  // namespace qv::graph
