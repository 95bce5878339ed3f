/*
 * Builds the DNS domain in two steps, because the use case needs the site factory: BuildDns makes
 * the stores, notifier and factory, and BuildDnsUsecase adds `uc`.
 */
#include "internal/biz/graph/dns.h"

#include "internal/biz/aggr/site.h"
#include "internal/biz/dns_usecase.h"
#include "internal/biz/graph/sites.h"

namespace qv::graph {

// Defined here, where DNSUsecase is complete: unique_ptr needs the full type to delete it.
Dns::Dns() = default;
Dns::~Dns() = default;

std::unique_ptr<Dns> BuildDns(data::Data& data, mq::MQProducer& dns_producer, data::Outbox* outbox) {
  auto g = std::make_unique<Dns>();
  g->origin_repo = repo::NewDNSRecordOriginRepo(data);
  g->link_repo = repo::NewDNSRecordLinkRepo(data);
  g->notifier = repo::NewDNSNotifier(dns_producer, &data, {.outbox = outbox});
  g->factory = std::make_unique<aggr::DNSFactory>(*g->origin_repo, *g->link_repo, *g->notifier, data);
  return g;
}

void BuildDnsUsecase(Dns& dns, Sites& sites, const conf::DNS& config) {
  dns.uc = std::make_unique<biz::DNSUsecase>(*dns.factory, *sites.factory, config);
}

}  // namespace qv::graph
