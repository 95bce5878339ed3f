#pragma once
// Outbound HTTPS of the ACME client over the shared client. Peer verification is always on; a CA
// file adds a private authority (test servers) in place of the system's trust store.
#include <chrono>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/httpc/httpc.h"

namespace qv::acme {

struct HttpOptions {
  std::string ca_file;  // empty: the system's trust store
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

using HttpResponse = httpc::Response;

// Largest answer read from an authority (directories, orders, certificate chains are a few KB).
inline constexpr size_t kMaxAnswer = 1 << 20;

// Throws AcmeError on a transport failure, the context's error when it ended first. The error
// text names the method and the host only: query strings may carry credentials.
HttpResponse HttpDo(const Context& ctx, std::string_view method, const std::string& url, std::string_view body,
                    std::string_view content_type, const HttpOptions& opts);

}  // namespace qv::acme
