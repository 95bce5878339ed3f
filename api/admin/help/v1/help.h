#pragma once
// api.admin.help.v1: the help articles of the customer console, kept by operators.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::help::v1 {

// Create and update (id on update only).
struct HelpRequest {
  std::string title;
  std::string content;
  int64_t priority = 0;
  std::string label;
  std::string id;
};
BOOST_DESCRIBE_STRUCT(HelpRequest, (), (title, content, priority, label, id))

struct HelpInfoResponse {
  std::string title;
  std::string content;
  int64_t priority = 0;
  std::string label;
  std::string id;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(HelpInfoResponse, (), (title, content, priority, label, id, created_at, updated_at))

struct DeleteHelpRequest {
  std::vector<std::string> ids;
};
BOOST_DESCRIBE_STRUCT(DeleteHelpRequest, (), (ids))

struct ListHelpRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  std::string title;
  std::string label;
};
BOOST_DESCRIBE_STRUCT(ListHelpRequest, (), (offset, limit, sort, order, title, label))

struct ListHelpResponse {
  jsonx::List<HelpInfoResponse> list;  // null when empty
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ListHelpResponse, (), (list, total, count))

class HelpServiceHTTPServer {
 public:
  virtual ~HelpServiceHTTPServer() = default;
  virtual HelpInfoResponse CreateHelp(const Context& ctx, const HelpRequest& req) = 0;
  virtual jsonx::Empty DeleteHelp(const Context& ctx, const DeleteHelpRequest& req) = 0;
  virtual ListHelpResponse ListHelp(const Context& ctx, const ListHelpRequest& req) = 0;
  // null when no live article has the id.
  virtual jsonx::Msg<HelpInfoResponse> UpdateHelp(const Context& ctx, const HelpRequest& req) = 0;
};

// The four routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterHelpServiceHTTPServer(HelpServiceHTTPServer& srv);

}  // namespace qv::api::admin::help::v1
