#pragma once
// The DNS routes hand the use case their commands (internal/model/cmd/dns.h) as they are; their
// record fields are read from a request's values here.
#include <cstdint>
#include <string>

#include "internal/model/cmd/dns.h"

namespace qv::req {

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
