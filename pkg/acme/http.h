#pragma once
// Outbound HTTPS of the ACME client over libcurl. Peer verification is always on; a CA file adds
// a private authority (test servers) in place of the system's trust store.
#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace qv::acme {

struct HttpOptions {
  std::string ca_file;  // empty: the system's trust store
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names; the last value of a name wins
  std::string body;

  std::string Header(std::string_view name) const;
};

// Throws AcmeError on a transport failure. The error text names the method and the host only:
// query strings may carry credentials.
HttpResponse HttpDo(std::string_view method, const std::string& url, std::string_view body,
                    std::string_view content_type, const HttpOptions& opts);

}  // namespace qv::acme
