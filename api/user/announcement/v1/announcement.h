/*
 * Declares the messages and the abstract service for listing announcements and for the Bullet call
 * on one of them. An implementation derives from the service and is handed to the register
 * function, which binds both methods to routes.
 */
#pragma once
// api.user.announcement.v1: the announcements a customer sees, and read marks.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::user::announcement::v1 {

// Plain values, not optionals: an explicit 0 and a field never set look the same to the handler.
struct ListAnnouncementRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  int64_t created_from = 0;
  int64_t created_to = 0;
  std::string keyword;
  int64_t updated_from = 0;
  int64_t updated_to = 0;
  bool bullet = false;  // unread mode
};
// A new field must be added here as well as to the struct, or describe-based code will not see it.
BOOST_DESCRIBE_STRUCT(ListAnnouncementRequest, (),
                      (offset, limit, sort, order, created_from, created_to, keyword, updated_from, updated_to, bullet))

struct AnnouncementInfo {
  std::string id;
  std::string title;
  std::string content;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t priority = 0;
};
BOOST_DESCRIBE_STRUCT(AnnouncementInfo, (), (id, title, content, created_at, updated_at, priority))

struct ListAnnouncementResponse {
  jsonx::List<AnnouncementInfo> list;  // null when empty
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ListAnnouncementResponse, (), (list, total, count))

struct BulletRequest {
  // Has the same text type as AnnouncementInfo::id, so a listed id can be sent back unchanged.
  std::string id;
};
BOOST_DESCRIBE_STRUCT(BulletRequest, (), (id))

class AnnouncementServerHTTPServer {
 public:
  // Virtual, so an implementation can be destroyed through a pointer to this interface.
  virtual ~AnnouncementServerHTTPServer() = default;
  // Acts on one id and returns no fields; it is separate from the bullet flag of
  // ListAnnouncementRequest, which belongs to the list call.
  virtual jsonx::Empty Bullet(const Context& ctx, const BulletRequest& req) = 0;
  virtual ListAnnouncementResponse ListAnnouncement(const Context& ctx, const ListAnnouncementRequest& req) = 0;
};

// The two routes of the customer listener, in table order.
std::vector<common::BoundRoute> RegisterAnnouncementServerHTTPServer(AnnouncementServerHTTPServer& srv);

}  // namespace qv::api::user::announcement::v1
