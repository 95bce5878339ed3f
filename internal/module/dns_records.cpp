#include "internal/module/dns_records.h"

#include "internal/module/dns.h"
#include "internal/module/sites.h"
#include "internal/service/users/dns_service.h"

namespace qv::module {

DnsRecords::DnsRecords(Builder& b) {
  auto& dns = b.Need<Dns>("dns");
  auto& sites = b.Need<Sites>("sites");
  uc = std::make_unique<biz::DNSUsecase>(*dns.factory, *sites.factory, b.base.config.dns);
  svc = std::make_unique<service::DNSService>(*uc);
  service::admin::RegisterDNSAdminRoutes(b.registry.admin, *svc);
  service::users::RegisterDNSCustomerRoutes(b.registry.user, *svc);
}

}  // namespace qv::module
