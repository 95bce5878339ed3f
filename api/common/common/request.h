#pragma once
// The transport facts of one HTTP request, as the binding and the envelope see them.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::api::common {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as received
  std::string path;    // without the query
  std::string query;   // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_addr;  // "ip:port" of the TCP peer

  // The first value of the header, compared without case; empty when absent.
  std::string_view Header(std::string_view name) const;
  // Every value of the header, in order.
  std::vector<std::string_view> Headers(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

}  // namespace qv::api::common
