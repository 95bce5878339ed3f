#include "support/http.h"

#include <httplib.h>

#include <strings.h>

namespace qv::support {

std::string Reply::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

Reply Send(int port, const std::string& method, const std::string& path, const std::string& body,
           const std::string& content_type, const Headers& headers) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(5, 0);
  cli.set_read_timeout(30, 0);
  cli.set_write_timeout(10, 0);
  httplib::Request req;
  req.method = method;
  req.path = path;
  for (const auto& [k, v] : headers) req.headers.emplace(k, v);
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.body = body;
    if (!content_type.empty()) req.set_header("Content-Type", content_type);
  }
  Reply r;
  auto res = cli.send(req);
  if (!res) {
    r.error = httplib::to_string(res.error());
    return r;
  }
  r.status = res->status;
  r.body = res->body;
  for (const auto& [k, v] : res->headers) r.headers.emplace(k, v);
  return r;
}

Reply Get(int port, const std::string& path_and_query, const Headers& headers) {
  return Send(port, "GET", path_and_query, {}, {}, headers);
}

Reply Post(int port, const std::string& path, const std::string& body, const std::string& content_type,
           const Headers& headers) {
  return Send(port, "POST", path, body, content_type, headers);
}

}  // namespace qv::support
