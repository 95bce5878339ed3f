/*
 * Declares two notice queries and their messages: one returns a list with its counts, the other a
 * single flag. The service is abstract; its implementation goes to the register function, which
 * binds both methods.
 */
#pragma once
// api.user.news.v1: the customers' notice routes.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::user::news::v1 {

struct ListNewsRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  int64_t created_from = 0;
  int64_t created_to = 0;
  // Like NewsInfo::type, a bare int32_t whose default is 0; the message itself does not limit it
  // to known values.
  int32_t type = 0;
};
BOOST_DESCRIBE_STRUCT(ListNewsRequest, (), (offset, limit, sort, order, created_from, created_to, type))

struct NewsInfo {
  std::string id;
  std::string user_id;
  std::string title;
  std::string content;
  int32_t type = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(NewsInfo, (), (id, user_id, title, content, type, created_at, updated_at))

struct ListNewsResponse {
  jsonx::List<NewsInfo> list;  // null when empty
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ListNewsResponse, (), (list, total, count))

struct GetNewMessageRequest {};
// The empty lists still make the type known to Boost.Describe, with no members to walk.
BOOST_DESCRIBE_STRUCT(GetNewMessageRequest, (), ())

struct GetNewMessageResponse {
  // The trailing underscore is needed because new is a C++ keyword. The name is described below as
  // new_, so the underscore is part of what reflection sees.
  bool new_ = false;
};
BOOST_DESCRIBE_STRUCT(GetNewMessageResponse, (), (new_))

class NewsServerHTTPServer {
 public:
  virtual ~NewsServerHTTPServer() = default;
  virtual ListNewsResponse ListNews(const Context& ctx, const ListNewsRequest& req) = 0;
  virtual GetNewMessageResponse GetNewMessage(const Context& ctx, const GetNewMessageRequest& req) = 0;
};

// The two routes of the customer listener.
std::vector<common::BoundRoute> RegisterNewsServerHTTPServer(NewsServerHTTPServer& srv);

}  // namespace qv::api::user::news::v1
