#pragma once
// The zone-record routes of both listeners (one service): the records of a site's zone, checked
// against the site.
#include <memory>

#include "internal/biz/dns_usecase.h"
#include "internal/module/module.h"
#include "internal/service/admin/dns_service.h"

namespace qv::module {

struct Dns;
struct Sites;

struct DnsRecords final : Module {
  static constexpr std::string_view kName = "dns_records";
  using Needs = std::tuple<Dns, Sites>;
  explicit DnsRecords(Builder<DnsRecords>& b);

 private:
  std::unique_ptr<biz::DNSUsecase> uc_;
  std::unique_ptr<service::DNSService> svc_;
};

}  // namespace qv::module
