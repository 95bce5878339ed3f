/*
 * Declares the structs for managing user groups and the abstract server that handles them. A
 * create, update or delete request comes in with a Context; the first two answer with a
 * UserGroupInfo and deletion answers with Empty. The list call returns the same UserGroupInfo as
 * its rows, so a field added there shows up in three replies.
 */
#pragma once
// api.admin.user_group.v1: the administrators' user-group routes.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::user_group::v1 {

struct CreateUserGroupRequest {
  std::string name;
  std::string description;
  // An integer flag, not a bool, so JSON clients exchange a number.
  int32_t is_default = 0;
};
BOOST_DESCRIBE_STRUCT(CreateUserGroupRequest, (), (name, description, is_default))

struct UserGroupInfo {
  std::string id;
  std::string name;
  std::string description;
  int32_t is_default = 0;
  // Reply only, like the timestamps: neither the create nor the update request carries it, so a
  // client cannot set it.
  int64_t user_num = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(UserGroupInfo, (), (id, name, description, is_default, user_num, created_at, updated_at))

struct UpdateUserGroupRequest {
  std::string id;
  std::string name;
  std::string description;
  // Nothing marks this as unset, so an update that omits it looks like one that sends 0.
  int32_t is_default = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateUserGroupRequest, (), (id, name, description, is_default))

struct DeleteUserGroupRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(DeleteUserGroupRequest, (), (id))

struct ListUserGroupRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(ListUserGroupRequest, (), (offset, limit, sort, order))

struct ListUserGroupResponse {
  jsonx::List<UserGroupInfo> list;
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ListUserGroupResponse, (), (list, total, count))

class UserGroupServiceHTTPServer {
 public:
  virtual ~UserGroupServiceHTTPServer() = default;
  virtual UserGroupInfo CreateUserGroup(const Context& ctx, const CreateUserGroupRequest& req) = 0;
  virtual jsonx::Empty DeleteUserGroup(const Context& ctx, const DeleteUserGroupRequest& req) = 0;
  virtual ListUserGroupResponse ListUserGroup(const Context& ctx, const ListUserGroupRequest& req) = 0;
  virtual UserGroupInfo UpdateUserGroup(const Context& ctx, const UpdateUserGroupRequest& req) = 0;
};

// The four routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterUserGroupServiceHTTPServer(UserGroupServiceHTTPServer& srv);

}  // namespace qv::api::admin::user_group::v1
