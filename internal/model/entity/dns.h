#pragma once
// The DNS records as the repositories hand them out: the table records and nothing else.
#include <utility>

#include "internal/model/pobj/dns_record.h"

namespace qv::entity {

struct DNSRecordLink : pobj::DNSRecordLink {
  DNSRecordLink() = default;
  explicit DNSRecordLink(pobj::DNSRecordLink r) : pobj::DNSRecordLink(std::move(r)) {}
};

struct DNSRecordOrigin : pobj::DNSRecordOrigin {
  DNSRecordOrigin() = default;
  explicit DNSRecordOrigin(pobj::DNSRecordOrigin r) : pobj::DNSRecordOrigin(std::move(r)) {}
};

}  // namespace qv::entity
