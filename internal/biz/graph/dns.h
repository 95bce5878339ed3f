#pragma once
// The DNS domain of the object graph: both record stores, the change notifier and the factory.
#include <memory>

#include "internal/biz/aggr/dns.h"
#include "internal/conf/conf.h"
#include "internal/data/db/data.h"
#include "internal/data/mq/producer.h"
#include "internal/repo/dns_notifier_repo.h"
#include "internal/repo/dns_record_repo.h"

namespace qv::biz {
class DNSUsecase;
}

namespace qv::graph {

struct Sites;

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Dns {
  std::unique_ptr<repo::DNSRecordOriginRepo> origin_repo;
  std::unique_ptr<repo::DNSRecordLinkRepo> link_repo;
  std::unique_ptr<repo::DNSNotifier> notifier;
  std::unique_ptr<aggr::DNSFactory> factory;
  // The zone-record use case of both listeners; set by BuildDnsUsecase once the sites exist.
  std::unique_ptr<biz::DNSUsecase> uc;

  Dns();
  ~Dns();
};

// `outbox` (may be null) journals the change notices.
std::unique_ptr<Dns> BuildDns(data::Data& data, mq::MQProducer& dns_producer, data::Outbox* outbox = nullptr);
// The use case over the sites graph (which must outlive `dns`); `config` is the dns section.
void BuildDnsUsecase(Dns& dns, Sites& sites, const conf::DNS& config);

}  // namespace qv::graph
