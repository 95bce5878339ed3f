#pragma once
// Requests of the DNS routes as the use case takes them: each wraps its command, and Validate runs
// the command's check (which cleans the command in place).
#include "api/common/dns/v1/dns.h"
#include "common/snowflake/snowflake.h"
#include "internal/model/cmd/dns.h"
#include "internal/model/cmd/edge_text.h"

namespace qv::req {

struct DNSAddReq {
  cmd::DNSRecordOriginAddCmd DNSRecordOriginAddCmd;
  void Validate() { DNSRecordOriginAddCmd.Validate(); }
};

struct DNSUpdateReq {
  cmd::DNSRecordOriginUpdateCmd DNSRecordOriginUpdateCmd;
  void Validate() { DNSRecordOriginUpdateCmd.Validate(); }
};

struct DNSDeleteReq {
  cmd::DNSRecordOriginDelCmd DNSRecordOriginDelCmd;
  void Validate() { DNSRecordOriginDelCmd.Validate(); }
};

struct DNSGetReq {
  cmd::DNSRecordOriginGetCmd DNSRecordOriginGetCmd;
  void Validate() const { DNSRecordOriginGetCmd.Validate(); }
};

struct DNSProxySetReq {
  cmd::DNSRecordOriginSetProxyCmd DNSRecordOriginSetProxyCmd;
  void Validate() const { DNSRecordOriginSetProxyCmd.Validate(); }
};

struct DNSQueryReq {
  cmd::DNSRecordOriginQueryCmd DNSRecordOriginQueryCmd;
  void Validate() { DNSRecordOriginQueryCmd.Validate(); }
};

struct SiteDomainListReq {
  cmd::SiteDomainListCmd SiteDomainListCmd;
  void Validate() const { SiteDomainListCmd.Validate(); }
};

// From the API messages; an id text that does not parse gives 0.

inline cmd::DNSRecordOriginFields ToInnerFields(int32_t type, const std::string& name, const std::string& content,
                                                int32_t ttl, int32_t proxy) {
  cmd::DNSRecordOriginFields f;
  f.Type = static_cast<dns::Type>(type);
  f.Name = name;
  f.Content = content;
  f.TTL = ttl;
  f.Proxy = static_cast<dns::ProxyStatus>(proxy);
  return f;
}

inline DNSAddReq ToInnerDNSAddReq(const api::common::dns::v1::CreateDNSRequest& in) {
  DNSAddReq r;
  static_cast<cmd::DNSRecordOriginFields&>(r.DNSRecordOriginAddCmd) =
      ToInnerFields(in.type, in.name, in.content, in.ttl, in.proxy);
  r.DNSRecordOriginAddCmd.SiteID = cmd::ParseIDOrZero(in.site_id);
  return r;
}

inline DNSUpdateReq ToInnerDNSUpdateReq(const api::common::dns::v1::UpdateDNSRequest& in) {
  DNSUpdateReq r;
  r.DNSRecordOriginUpdateCmd.ID = cmd::ParseIDOrZero(in.filter.ID);
  const auto& rec = in.record;
  r.DNSRecordOriginUpdateCmd.Data = ToInnerFields(rec.type, rec.name, rec.content, rec.ttl, rec.proxy);
  return r;
}

inline DNSProxySetReq ToInnerDNSProxySetReq(const api::common::dns::v1::SetProxyRequest& in) {
  return DNSProxySetReq{{.ID = cmd::ParseIDOrZero(in.ID), .Proxy = static_cast<dns::ProxyStatus>(in.proxy)}};
}

inline DNSQueryReq ToInnerDNSQueryReq(const api::common::dns::v1::QueryDNSRequest& in) {
  DNSQueryReq r;
  auto& c = r.DNSRecordOriginQueryCmd;
  c.Limit = in.limit;
  c.Offset = in.offset;
  c.Sort = in.sort;
  c.Order = in.order;
  c.SiteID = cmd::ParseIDOrZero(in.site_id);
  c.Proxy = static_cast<dns::ProxyStatus>(in.proxy);
  c.Keyword = in.keyword;
  return r;
}

inline SiteDomainListReq ToInnerSiteDomainListReq(const api::common::dns::v1::SiteDomainListRequest& in) {
  return SiteDomainListReq{{.SiteID = cmd::ParseIDOrZero(in.site_id)}};
}

}  // namespace qv::req
