#pragma once
// The zone-record routes of both listeners (one service): the records of a site's zone, checked
// against the site.
#include <memory>

#include "internal/biz/dns_usecase.h"
#include "internal/module/module.h"
#include "internal/service/admin/dns_service.h"

namespace qv::module {

struct DnsRecords final : Module {
  explicit DnsRecords(Builder& b);

  std::unique_ptr<biz::DNSUsecase> uc;
  std::unique_ptr<service::DNSService> svc;
};

}  // namespace qv::module
