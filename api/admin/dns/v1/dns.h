#pragma once
// admin.dns.v1: the administrators' DNS routes (messages of common.dns.v1).
#include <vector>

#include "api/common/dns/v1/dns.h"

namespace qv::api::admin::dns::v1 {

using DNSServiceHTTPServer = common::dns::v1::DNSServiceHTTPServer;

// The seven routes of the admin listener, operations "/admin.dns.v1.DNSService/<handler>".
std::vector<common::BoundRoute> RegisterDNSServiceHTTPServer(DNSServiceHTTPServer& srv);

}  // namespace qv::api::admin::dns::v1
