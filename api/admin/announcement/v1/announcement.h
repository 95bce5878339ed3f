/*
 * Defines the messages for announcements and the abstract interface that a server implements to
 * handle them. A handler gets a context and a filled request by const reference and returns its
 * answer by value. Create and update answer with the same record that the list is built from, so a
 * client reads one shape from the three routes.
 */
#pragma once
// api.admin.announcement.v1: the operators' announcements.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::announcement::v1 {

// Title and present can be sent only with this request; the update message has neither field.
struct CreateAnnouncementRequest {
  std::string title;
  std::string content;
  int64_t effect_from_at = 0;
  int64_t effect_to_at = 0;
  int64_t priority = 0;
  int32_t present = 0;
  int32_t status = 0;
  // One string and not a vector. The update request and AnnouncementInfo hold it in the same form,
  // so a change of type concerns the three structs together.
  std::string user_group_ids;
};
// Lists the members for Boost.Describe. Code that walks the description sees only the names given
// here, so a new field needs an entry in this list as well as its declaration.
BOOST_DESCRIBE_STRUCT(CreateAnnouncementRequest, (),
                      (title, content, effect_from_at, effect_to_at, priority, present, status, user_group_ids))

struct UpdateAnnouncementRequest {
  std::string content;
  // With a plain 0 as default the struct cannot record whether a number was left out or sent as 0.
  int64_t effect_from_at = 0;
  int64_t effect_to_at = 0;
  int64_t priority = 0;
  int32_t status = 0;
  std::string user_group_ids;
  std::string id;
};
BOOST_DESCRIBE_STRUCT(UpdateAnnouncementRequest, (),
                      (content, effect_from_at, effect_to_at, priority, status, user_group_ids, id))

struct DeleteAnnouncementRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(DeleteAnnouncementRequest, (), (id))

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
};
BOOST_DESCRIBE_STRUCT(ListAnnouncementRequest, (),
                      (offset, limit, sort, order, created_from, created_to, keyword, updated_from, updated_to))

struct AnnouncementInfo {
  std::string title;
  std::string content;
  int64_t effect_from_at = 0;
  int64_t effect_to_at = 0;
  int64_t priority = 0;
  int32_t present = 0;
  int32_t status = 0;
  std::string id;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string user_group_ids;
};
BOOST_DESCRIBE_STRUCT(AnnouncementInfo, (),
                      (title, content, effect_from_at, effect_to_at, priority, present, status, id, created_at,
                       updated_at, user_group_ids))

struct ListAnnouncementResponse {
  jsonx::List<AnnouncementInfo> list;  // null when empty
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ListAnnouncementResponse, (), (list, total, count))

class AnnouncementServerHTTPServer {
 public:
  virtual ~AnnouncementServerHTTPServer() = default;
  virtual AnnouncementInfo CreateAnnouncement(const Context& ctx, const CreateAnnouncementRequest& req) = 0;
  virtual jsonx::Empty DeleteAnnouncement(const Context& ctx, const DeleteAnnouncementRequest& req) = 0;
  virtual ListAnnouncementResponse ListAnnouncement(const Context& ctx, const ListAnnouncementRequest& req) = 0;
  virtual AnnouncementInfo UpdateAnnouncement(const Context& ctx, const UpdateAnnouncementRequest& req) = 0;
};

// The four routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterAnnouncementServerHTTPServer(AnnouncementServerHTTPServer& srv);

}  // namespace qv::api::admin::announcement::v1
