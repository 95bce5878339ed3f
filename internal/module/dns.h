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
  static constexpr std::string_view kName = "dns";
  using Needs = std::tuple<>;
  explicit Dns(Builder<Dns>& b);

  repo::DNSRecordOriginRepo& origin_repo() const { return *origin_repo_; }
  repo::DNSRecordLinkRepo& link_repo() const { return *link_repo_; }
  aggr::DNSFactory& factory() const { return *factory_; }

 private:
  std::unique_ptr<repo::DNSRecordOriginRepo> origin_repo_;
  std::unique_ptr<repo::DNSRecordLinkRepo> link_repo_;
  std::unique_ptr<repo::DNSNotifier> notifier_;
  std::unique_ptr<aggr::DNSFactory> factory_;
};

}  // namespace qv::module
