#pragma once
// The DNS-01 pre-check: before the authority is asked to validate, wait until the challenge TXT
// value is served. The zone's authoritative name servers are asked directly (one serving the value
// is enough: they need not all have it yet); when no name server can be found, the resolvers are.
#include <chrono>
#include <string>
#include <vector>

#include "pkg/context/context.h"

namespace qv::acme {

struct DNSPreCheck {
  bool enabled = true;
  // "ip" or "ip:port" (IPv6 as "[ip]:port"); empty: the system's resolvers.
  std::vector<std::string> resolvers;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds interval{std::chrono::seconds(2)};
};

// One round: true when an authoritative name server of the record's zone (or, lacking those, a
// resolver) serves `value` under `fqdn`. `error` gets the last failure.
// A query ends early, with the context's error, when the context ends.
bool CheckDNSTXT(const Context& ctx, const std::string& fqdn, const std::string& value, const DNSPreCheck& opts,
                 std::string* error);

// Polls CheckDNSTXT until it succeeds; throws AcmeError when the timeout passes first, the
// context's error when the context ends first.
void WaitForDNSTXT(const Context& ctx, const std::string& fqdn, const std::string& value, const DNSPreCheck& opts);

// Sleeps for `d`; throws the context's error as soon as it ends.
void Sleep(const Context& ctx, std::chrono::milliseconds d);

}  // namespace qv::acme
