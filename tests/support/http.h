#pragma once
// A small HTTP client for the outside-in tests (loopback, plain HTTP).
#include <map>
#include <string>

namespace qv::support {

using Headers = std::multimap<std::string, std::string>;

struct Reply {
  int status = 0;   // 0 when the request failed (connection refused, timeout)
  std::string body;
  Headers headers;
  std::string error;  // transport error text when status is 0
  std::string Header(const std::string& name) const;  // first value, case-insensitive; "" if none
};

Reply Get(int port, const std::string& path_and_query, const Headers& headers = {});
Reply Post(int port, const std::string& path, const std::string& body,
           const std::string& content_type = "application/json", const Headers& headers = {});
// Any method (PUT, DELETE, OPTIONS, ...).
Reply Send(int port, const std::string& method, const std::string& path, const std::string& body = {},
           const std::string& content_type = "application/json", const Headers& headers = {});

}  // namespace qv::support
