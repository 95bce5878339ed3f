#pragma once
// The DNS domain of the object graph: both record stores, the change notifier and the factory.
#include <memory>

#include "internal/biz/aggr/dns.h"
#include "internal/data/db/data.h"
#include "internal/data/mq/producer.h"
#include "internal/repo/dns_notifier_repo.h"
#include "internal/repo/dns_record_repo.h"

namespace qv::graph {

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Dns {
  std::unique_ptr<repo::DNSRecordOriginRepo> origin_repo;
  std::unique_ptr<repo::DNSRecordLinkRepo> link_repo;
  std::unique_ptr<repo::DNSNotifier> notifier;
  std::unique_ptr<aggr::DNSFactory> factory;
};

std::unique_ptr<Dns> BuildDns(data::Data& data, mq::MQProducer& dns_producer);

}  // namespace qv::graph
