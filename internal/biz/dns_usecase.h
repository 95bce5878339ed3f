#pragma once
// The DNS use case behind the DNS routes of both listeners: the caller's right on the site, the
// proxy rule, then the zone-record aggregate. One instance serves both listeners.
#include <memory>
#include <string_view>

#include "internal/biz/aggr/dns.h"
#include "internal/biz/aggr/dns_origin.h"
#include "internal/biz/req/dns.h"
#include "internal/biz/res/dns.h"
#include "internal/conf/conf.h"

namespace qv::aggr {
class SiteBase;
class SiteFactory;
}  // namespace qv::aggr

namespace qv::biz {

// Whether `content` is an address edge nodes must never be sent to while private addresses may
// not be proxied: RFC 1918 and fc00::/7, loopback, link-local, unspecified, multicast, broadcast,
// carrier-grade NAT, and the IPv4-mapped forms of the IPv4 ones. Content that is no address: false.
bool IsInternalAddress(std::string_view content);

// The proxy rule: any status but OPENED passes; OPENED needs an A or AAAA record
// (ErrRecordTypeCannotProxied) whose content is no internal address unless `lan_ip_proxiable`
// (ErrLanIPCannotProxied).
void CheckProxiable(bool lan_ip_proxiable, dns::ProxyStatus status, dns::Type type, std::string_view content);

class DNSUsecase {
 public:
  DNSUsecase(aggr::DNSFactory& dns, aggr::SiteFactory& sites, conf::DNS config);
  ~DNSUsecase();

  res::DNSAddRes Create(const Context& ctx, const cmd::DNSRecordOriginAddCmd& c);
  res::DNSUpdateRes Update(const Context& ctx, const cmd::DNSRecordOriginUpdateCmd& c);
  void SetProxy(const Context& ctx, snowflake::SFID id, dns::ProxyStatus status);
  void Delete(const Context& ctx, snowflake::SFID id);
  // A limit of 0 or less reads 20. Customers must name a site of their own; an administrator who
  // names none reads every site's records.
  res::DNSQueryRes Query(const Context& ctx, cmd::DNSRecordOriginQueryCmd c);
  res::DNSGetRes Get(const Context& ctx, snowflake::SFID id);
  // The site's host names of its A, AAAA and CNAME records, each once, in the store's order.
  res::SiteDomainListRes SiteDomainList(const Context& ctx, snowflake::SFID site_id);

  void checkProxiable(dns::ProxyStatus status, dns::Type type, std::string_view content) const;
  dns::Proxiable proxiable(const entity::DNSRecordOrigin& r) const;

 private:
  // ErrorSiteNotExist, ErrorPermissionDenied.
  entity::Site checkSite(const Context& ctx, snowflake::SFID site_id);
  res::DNSOriginInfo toInfo(const entity::DNSRecordOrigin& r) const;

  aggr::DNSOriginBaseCmd originBaseCmd;
  std::unique_ptr<aggr::SiteBase> siteBase;
  conf::DNS config;
};

}  // namespace qv::biz
