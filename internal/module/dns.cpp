#include "internal/module/dns.h"

namespace qv::module {

Dns::Dns(Builder& b) {
  auto& data = b.base.data;
  origin_repo = repo::NewDNSRecordOriginRepo(data);
  link_repo = repo::NewDNSRecordLinkRepo(data);
  notifier = repo::NewDNSNotifier(*b.base.peers.dns_producer, data);
  factory = std::make_unique<aggr::DNSFactory>(*origin_repo, *link_repo, *notifier, data);
}

}  // namespace qv::module
