/*
 * Declares the help query, its messages and the function that binds it to a route. One request
 * type serves two modes: select picks between articles and labels only, and the reply type is the
 * same for both.
 */
#pragma once
// api.user.help.v1: the help articles as customers read them.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::user::help::v1 {

struct ListHelpRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  std::string keyword;
  // A free string, so the type does not stop other values from arriving.
  std::string select;  // "label": labels only
  // Not to be confused with the value "label" of select: this is a field of its own.
  std::string label;
};
BOOST_DESCRIBE_STRUCT(ListHelpRequest, (), (offset, limit, sort, order, keyword, select, label))

struct HelpInfo {
  std::string id;
  std::string title;
  std::string content;
  std::string label;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(HelpInfo, (), (id, title, content, label, created_at, updated_at))

struct ListHelpResponse {
  jsonx::List<HelpInfo> list;  // null when empty
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ListHelpResponse, (), (list, total, count))

class HelpServerHTTPServer {
 public:
  virtual ~HelpServerHTTPServer() = default;
  virtual ListHelpResponse ListHelp(const Context& ctx, const ListHelpRequest& req) = 0;
};

std::vector<common::BoundRoute> RegisterHelpServerHTTPServer(HelpServerHTTPServer& srv);

}  // namespace qv::api::user::help::v1
