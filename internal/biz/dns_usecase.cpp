/*
 * Guards DNS record operations before they reach the record aggregate. Operations on an existing
 * record load it first to learn its site, then check the caller's right on that site; operations
 * that may switch the proxy on also pass the proxy rule before the write. The address helpers at
 * the top decide which contents that rule refuses. Records that go back to the caller pass through
 * one conversion, which also works out whether the record could be proxied.
 */
#include "internal/biz/dns_usecase.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

#include "internal/biz/aggr/site.h"
#include "internal/constant/errors.h"
#include "internal/constant/system.h"
#include "pkg/token/token.h"

namespace qv::biz {

namespace {

using snowflake::SFID;

constexpr int kDefaultLimit = 20;

bool InV4(uint32_t a, uint32_t net, int bits) {
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

// Builds the address in host byte order with the first octet on top. The casts come before the
// shifts because 192 << 24 does not fit in a signed int.
constexpr uint32_t V4(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}

bool InternalV4(uint32_t a) {
  struct Net {
    uint32_t net;
    int bits;
  };
  static constexpr std::array<Net, 9> kNets = {{
      {V4(10, 0, 0, 0), 8},
      {V4(172, 16, 0, 0), 12},
      {V4(192, 168, 0, 0), 16},
      {V4(127, 0, 0, 0), 8},      // loopback
      {V4(169, 254, 0, 0), 16},   // link-local
      {V4(0, 0, 0, 0), 8},        // unspecified, "this network"
      {V4(224, 0, 0, 0), 4},      // multicast
      {V4(255, 255, 255, 255), 32},  // broadcast
      {V4(100, 64, 0, 0), 10},    // carrier-grade NAT
  }};
  for (const auto& n : kNets)
    if (InV4(a, n.net, n.bits)) return true;
  return false;
}

bool InternalV6(const std::array<uint8_t, 16>& b) {
  bool zero10 = true;
  for (int i = 0; i < 10; ++i) zero10 = zero10 && b[i] == 0;
  if (zero10 && b[10] == 0xff && b[11] == 0xff)  // IPv4-mapped
    return InternalV4(V4(b[12], b[13], b[14], b[15]));
  bool zero15 = zero10 && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0;
  if (zero15 && (b[15] == 0 || b[15] == 1)) return true;  // unspecified, loopback
  if ((b[0] & 0xfe) == 0xfc) return true;                 // unique local fc00::/7
  // The two top bits of the second byte must be 10, so fe80 to febf match and fec0 does not.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true; // link-local fe80::/10
  if (b[0] == 0xff) return true;                          // multicast
  return false;
}

}  // namespace

bool IsInternalAddress(std::string_view content) {
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  std::string text(content);
  in_addr v4{};
  // The parsed address is in network byte order while the range table is in host order, so it is
  // converted before the comparison.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return InternalV4(ntohl(v4.s_addr));
  std::array<uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return InternalV6(v6);
  return false;
}

DNSUsecase::DNSUsecase(aggr::DNSFactory& dns, aggr::SiteFactory& sites, conf::DNS config)
    : originBaseCmd(dns.NewOriginBase(sites)), siteBase(sites.NewSiteBase()), config(std::move(config)) {}

// Defined here because the header only forward-declares SiteBase, and the unique_ptr needs the
// complete type to destroy it.
DNSUsecase::~DNSUsecase() = default;

entity::Site DNSUsecase::checkSite(const Context& ctx, SFID site_id) {
  // The user argument is left empty, so this lookup does not name the caller; the right to the
  // site is judged by CheckOperationPermission once the site is known to exist.
  auto sites = siteBase->GetSitesByUserIDAndSiteID(ctx, {}, {site_id});
  if (sites.empty() || sites.front().ID == 0) throw constant::ErrorSiteNotExist;
  sites.front().CheckOperationPermission(ctx);
  return std::move(sites.front());
}

void CheckProxiable(bool lan_ip_proxiable, dns::ProxyStatus status, dns::Type type, std::string_view content) {
  if (status != dns::ProxyStatus::OPENED) return;
  // The type is tested before the private-address setting, so that setting cannot let a TXT or
  // CNAME record through.
  if (type != dns::Type::A && type != dns::Type::AAAA) throw constant::ErrRecordTypeCannotProxied;
  if (lan_ip_proxiable) return;
  if (IsInternalAddress(content)) throw constant::ErrLanIPCannotProxied;
}

void DNSUsecase::checkProxiable(dns::ProxyStatus status, dns::Type type, std::string_view content) const {
  CheckProxiable(config.lan_ip_proxiable, status, type, content);
}

// Asks the rule what would happen if the proxy were switched on, whatever the record's present
// state, and turns a refusal into UNPROXIED instead of letting the exception out.
dns::Proxiable DNSUsecase::proxiable(const entity::DNSRecordOrigin& r) const {
  try {
    checkProxiable(dns::ProxyStatus::OPENED, dns::TypeValue(r.Type), r.Content);
    return dns::Proxiable::PROXIED;
  } catch (const Error&) {
    return dns::Proxiable::UNPROXIED;
  }
}

// Proxiable is worked out from the type, content and current configuration each time a record is
// converted, so it follows a changed setting without touching stored records.
res::DNSOriginInfo DNSUsecase::toInfo(const entity::DNSRecordOrigin& r) const {
  return res::DNSOriginInfo{.ID = r.ID,
                            .SiteID = r.SiteID,
                            .Type = r.Type,
                            .Name = r.Name,
                            .Content = r.Content,
                            .TTL = r.TTL,
                            .Proxy = static_cast<dns::ProxyStatus>(r.IsProxy),
                            .Proxiable = proxiable(r)};
}

res::DNSAddRes DNSUsecase::Create(const Context& ctx, const cmd::DNSRecordOriginAddCmd& c) {
  checkSite(ctx, c.SiteID);
  checkProxiable(c.Proxy, c.Type, c.Content);
  return res::DNSAddRes{toInfo(originBaseCmd.Add(ctx, c))};
}

res::DNSUpdateRes DNSUsecase::Update(const Context& ctx, const cmd::DNSRecordOriginUpdateCmd& c) {
  // The command names only the record, so the site to check comes from the stored row. The proxy
  // rule then looks at the new type and content, since those are what will be served.
  auto record = originBaseCmd.Get(ctx, c.ID);
  checkSite(ctx, record.SiteID);
  checkProxiable(c.Data.Proxy, c.Data.Type, c.Data.Content);
  return res::DNSUpdateRes{toInfo(originBaseCmd.Update(ctx, c))};
}

void DNSUsecase::SetProxy(const Context& ctx, SFID id, dns::ProxyStatus status) {
  auto record = originBaseCmd.Get(ctx, id);
  checkSite(ctx, record.SiteID);
  // Here just the status is new, so type and content come from the stored record. Switching off
  // passes for any content.
  checkProxiable(status, dns::TypeValue(record.Type), record.Content);
  originBaseCmd.SetProxy(ctx, id, status);
}

void DNSUsecase::Delete(const Context& ctx, SFID id) {
  auto record = originBaseCmd.Get(ctx, id);
  checkSite(ctx, record.SiteID);
  originBaseCmd.Delete(ctx, id);
}

res::DNSGetRes DNSUsecase::Get(const Context& ctx, SFID id) {
  auto record = originBaseCmd.Get(ctx, id);
  checkSite(ctx, record.SiteID);
  return res::DNSGetRes{toInfo(record)};
}

res::DNSQueryRes DNSUsecase::Query(const Context& ctx, cmd::DNSRecordOriginQueryCmd c) {
  if (c.Limit <= 0) c.Limit = kDefaultLimit;
  // An administrator who names no site skips the check. A customer who names none still goes
  // through checkSite, where a lookup that finds nothing throws ErrorSiteNotExist.
  if (c.SiteID > 0 || token::GetUserRole(ctx) != static_cast<int32_t>(constant::Role::Admin)) checkSite(ctx, c.SiteID);
  auto found = originBaseCmd.Query(ctx, std::move(c));
  res::DNSQueryRes out;
  out.Total = found.total;
  out.List.reserve(found.list.size());
  for (const auto& r : found.list) out.List.push_back(toInfo(r));
  return out;
}

res::SiteDomainListRes DNSUsecase::SiteDomainList(const Context& ctx, SFID site_id) {
  auto site = checkSite(ctx, site_id);
  auto records = originBaseCmd.SiteDomainList(ctx, site_id);
  res::SiteDomainListRes out;
  std::unordered_set<std::string> seen;
  for (const auto& r : records) {
    // insert reports false for a name already seen, so a host with both an A and an AAAA record is
    // listed once, at its first position.
    if (!seen.insert(r.Name).second) continue;
    out.List.push_back(r.Name == "@" ? site.Domain : r.Name + "." + site.Domain);
  }
  return out;
}

}  // namespace qv::biz
