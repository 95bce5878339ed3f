/*
 * Joins the DNS and site factories in one use case, whose single service answers both listeners;
 * uc_ must be built before svc_, which dereferences it.
 */
#include "internal/module/dns_records.h"

#include "internal/module/dns.h"
#include "internal/module/sites.h"
#include "internal/service/users/dns_service.h"

namespace qv::module {

DnsRecords::DnsRecords(Builder<DnsRecords>& b) {
  auto& dns = b.Need<Dns>();
  auto& sites = b.Need<Sites>();
  uc_ = std::make_unique<biz::DNSUsecase>(dns.factory(), sites.factory(), b.base.config.dns);
  svc_ = std::make_unique<service::DNSService>(*uc_);
  service::admin::RegisterDNSAdminRoutes(b.registry.admin, *svc_);
  service::users::RegisterDNSCustomerRoutes(b.registry.user, *svc_);
}

}  // namespace qv::module
