#pragma once
// The cross-origin filter of both listeners: origin "*", request headers X-Requested-With,
// Content-Type and Authorization, methods GET, POST, PUT, HEAD, OPTIONS and DELETE.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/common/common/request.h"

namespace qv::server::middleware {

struct CorsAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A preflight (OPTIONS with Origin) is answered here: 400 without Access-Control-Request-Method,
// 405 for a method outside the list, 403 for a requested header outside the list, else 200.
std::optional<CorsAnswer> CorsPreflight(const api::common::HttpRequest& req);
// Headers added to the reply of any other request (empty without Origin).
std::vector<std::pair<std::string, std::string>> CorsReplyHeaders(const api::common::HttpRequest& req);

}  // namespace qv::server::middleware
