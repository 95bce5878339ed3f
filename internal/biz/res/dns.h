#pragma once
// Zone records as the DNS use case answers them.
#include <cstdint>
#include <string>
#include <vector>

#include "api/common/dns/v1/dns.h"
#include "common/snowflake/snowflake.h"
#include "pkg/dns/dns.h"

namespace qv::res {

struct DNSOriginInfo {
  snowflake::SFID ID = 0;
  snowflake::SFID SiteID = 0;
  std::string Type;  // as stored ("AAAA")
  std::string Name;
  std::string Content;
  int32_t TTL = 0;
  dns::ProxyStatus Proxy = dns::ProxyStatus::IGNORE;
  // Whether the proxy switch may be turned on, whatever the current status.
  dns::Proxiable Proxiable = dns::Proxiable::UNPROXIED;
};

struct DNSAddRes : DNSOriginInfo {};
struct DNSGetRes : DNSOriginInfo {};
struct DNSUpdateRes : DNSOriginInfo {};

struct DNSQueryRes {
  std::vector<DNSOriginInfo> List;
  int64_t Total = 0;
};

struct SiteDomainListRes {
  std::vector<std::string> List;
};

// The API record: ids as decimal text, the type's number from its stored name (UNKNOWN for a
// name outside the table).
inline api::common::dns::v1::DNSRecord ToPbDNSRecord(const DNSOriginInfo& r) {
  return api::common::dns::v1::DNSRecord{.ID = std::to_string(r.ID),
                                         .site_id = std::to_string(r.SiteID),
                                         .type = static_cast<int32_t>(dns::TypeValue(r.Type)),
                                         .name = r.Name,
                                         .content = r.Content,
                                         .ttl = r.TTL,
                                         .proxy = static_cast<int32_t>(r.Proxy),
                                         .proxiable = static_cast<int32_t>(r.Proxiable)};
}
inline api::common::dns::v1::CreateDNSResponse ToPbDNSAddResponse(const DNSAddRes& r) { return ToPbDNSRecord(r); }
inline api::common::dns::v1::UpdateDNSResponse ToPbDNSUpdateResponse(const DNSUpdateRes& r) { return ToPbDNSRecord(r); }
inline api::common::dns::v1::GetDNSResponse ToPbDNSGetResponse(const DNSGetRes& r) { return ToPbDNSRecord(r); }

// An empty list stays unset (written null).
inline api::common::dns::v1::QueryDNSResponse ToPbDNSQueryResponse(const DNSQueryRes& r) {
  api::common::dns::v1::QueryDNSResponse out;
  out.total = r.Total;
  if (r.List.empty()) return out;
  std::vector<api::common::dns::v1::QueryItem> items;
  items.reserve(r.List.size());
  for (const auto& i : r.List) items.push_back(ToPbDNSRecord(i));
  out.list = std::move(items);
  return out;
}

inline api::common::dns::v1::SiteDomainListResponse ToPbSiteDomainListResponse(const SiteDomainListRes& r) {
  api::common::dns::v1::SiteDomainListResponse out;
  if (!r.List.empty()) out.domain = r.List;
  return out;
}

}  // namespace qv::res
