#pragma once
// Requests of the DNS routes as the use case takes them: each wraps its command, and Validate runs
// the command's check (which cleans the command in place).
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

// The record fields from a request's values (the service reads them from the API message).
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

}  // namespace qv::req
