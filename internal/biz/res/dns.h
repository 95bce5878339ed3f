#pragma once
// Zone records as the DNS use case answers them.
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace qv::res
