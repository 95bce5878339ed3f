#pragma once
// The one rule for every call to a peer made on behalf of a request (mail, node agents, the wallet
// service, analytics, ACME, the broker): each step waits at most the smaller of its own timeout and
// the time left before the context's deadline, and no step starts once the context has ended.
#include <chrono>
#include <string>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace qv {

// The deadline of one outbound step: now + own, or the context's deadline when that is earlier.
// Throws the context's error ("context deadline exceeded" / "context canceled") when it has ended.
Context::TimePoint OutboundDeadline(const Context& ctx, std::chrono::milliseconds own);

// The same as a duration, at least 1 ms, for clients that take a timeout (libcurl's
// CURLOPT_TIMEOUT_MS and CURLOPT_CONNECTTIMEOUT_MS, where 0 would mean "none").
std::chrono::milliseconds OutboundTimeout(const Context& ctx, std::chrono::milliseconds own);

// A failed dial: "dial tcp HOST:PORT: REASON" (REASON "i/o timeout" when `own` ran out).
class DialError : public PlainError {
 public:
  using PlainError::PlainError;
};

// Looks host up and connects to the first of its addresses that answers, within
// OutboundDeadline(ctx, own); a cancelled context ends the wait within a quarter second. Returns a
// non-blocking, close-on-exec TCP socket with TCP_NODELAY. Throws DialError, or the context's
// PlainError when it ended first.
int DialTcp(const Context& ctx, const std::string& host, const std::string& port, std::chrono::milliseconds own);

}  // namespace qv
