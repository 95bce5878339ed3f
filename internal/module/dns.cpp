/*
 * Builds two record stores and a notifier over the peers' DNS producer, then one factory that
 * joins all three.
 */
#include "internal/module/dns.h"

namespace qv::module {

Dns::Dns(Builder<Dns>& b) {
  auto& data = b.base.data;
  origin_repo_ = repo::NewDNSRecordOriginRepo(data);
  link_repo_ = repo::NewDNSRecordLinkRepo(data);
  notifier_ = repo::NewDNSNotifier(b.base.peers.dns_producer, data);
  factory_ = std::make_unique<aggr::DNSFactory>(*origin_repo_, *link_repo_, *notifier_, data);
}

}  // namespace qv::module
