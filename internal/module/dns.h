#pragma once
// The DNS record stores, the change notifier and the record aggregate. The zone-record routes live
// in the dns_records module, after the sites they check.
#include <memory>

#include "internal/biz/aggr/dns.h"
#include "internal/module/module.h"
#include "internal/repo/dns_notifier_repo.h"
#include "internal/repo/dns_record_repo.h"

namespace qv::module {

struct Dns final : Module {
  explicit Dns(Builder& b);

  std::unique_ptr<repo::DNSRecordOriginRepo> origin_repo;
  std::unique_ptr<repo::DNSRecordLinkRepo> link_repo;
  std::unique_ptr<repo::DNSNotifier> notifier;
  std::unique_ptr<aggr::DNSFactory> factory;
};

}  // namespace qv::module
