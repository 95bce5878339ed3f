/*
 * Declares the request and reply structs for administrator login, user accounts and the login and
 * operation logs, plus the abstract server that handles them. Every struct has a Boost.Describe
 * line that exposes its members by name to generic code. Requests reach a handler together with a
 * Context; calls with nothing to report return Empty. List calls share one pattern: offset, limit,
 * sort and order go in, and rows come back with total and count.
 */
#pragma once
// api.admin.user.v1: the administrators' account routes.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::user::v1 {

using jsonx::Empty;

struct LoginRequest {
  std::string name;
  std::string password;
};
// Only the members named here are visible to reflection, so a field added to the struct alone
// would be skipped without a compile error.
BOOST_DESCRIBE_STRUCT(LoginRequest, (), (name, password))

struct LoginResponse {
  // Named user_id here, while UserResponse and UserInfo call theirs id.
  std::string user_id;
  std::string name;
  int32_t status = 0;
  int32_t role = 0;
  std::string email;
  std::string token;
  std::string ip_login;
  int64_t login_last_at = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string ip_login_local;
  std::string customer_service;
};
BOOST_DESCRIBE_STRUCT(LoginResponse, (),
                      (user_id, name, status, role, email, token, ip_login, login_last_at, created_at, updated_at,
                       ip_login_local, customer_service))

struct CreateUserRequest {
  std::string name;
  std::string password;
  int32_t status = 0;
  int32_t role = 0;
  std::string group_id;
  std::string email;
};
BOOST_DESCRIBE_STRUCT(CreateUserRequest, (), (name, password, status, role, group_id, email))

struct UserResponse {
  // CreateUser and UpdateUser both return this shorter record; it lacks the email, balance and
  // login details that UserInfo carries.
  std::string id;
  std::string name;
  int32_t status = 0;
  int32_t role = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string group_id;
};
BOOST_DESCRIBE_STRUCT(UserResponse, (), (id, name, status, role, created_at, updated_at, group_id))

struct UpdateUserRequest {
  std::string id;
  std::string email;
  std::string password;
  // A plain integer has no unset state, so a handler cannot tell a missing status from an explicit
  // 0.
  int32_t status = 0;
  std::string group_id;
  std::string user_port;
};
BOOST_DESCRIBE_STRUCT(UpdateUserRequest, (), (id, email, password, status, group_id, user_port))

struct UpdateUserPwdRequest {
  // There is no user id in this message, so whose password changes has to come from outside the
  // body, such as the Context.
  std::string password;
  std::string new_pwd;
  std::string again_pwd;
};
BOOST_DESCRIBE_STRUCT(UpdateUserPwdRequest, (), (password, new_pwd, again_pwd))

struct UpdateBatchUserRequest {
  // One group_id serves the whole list, so moving users to two groups takes two requests.
  std::vector<std::string> ids;
  std::string group_id;
};
BOOST_DESCRIBE_STRUCT(UpdateBatchUserRequest, (), (ids, group_id))

struct DeleteUserRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(DeleteUserRequest, (), (id))

struct ListUserRequest {
  // Offset and limit start at 0, so a limit of 0 may just mean that none was sent, and the handler
  // must give it a meaning.
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  std::string keyword;
  int32_t role = 0;
  std::string user_group_id;
  std::string id;
};
BOOST_DESCRIBE_STRUCT(ListUserRequest, (), (offset, limit, sort, order, keyword, role, user_group_id, id))

struct UserInfo {
  std::string id;
  std::string name;
  int32_t status = 0;
  int32_t role = 0;
  std::string email;
  std::string ip_login;
  int64_t login_last_at = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string ip_login_local;
  std::string ip_register;
  // Carried as text, as is arrears, which keeps decimal amounts clear of binary floating-point
  // rounding.
  std::string balance;
  std::string user_group_id;
  std::string user_group_name;
  std::string arrears;
};
BOOST_DESCRIBE_STRUCT(UserInfo, (),
                      (id, name, status, role, email, ip_login, login_last_at, created_at, updated_at, ip_login_local,
                       ip_register, balance, user_group_id, user_group_name, arrears))

struct ListUserResponse {
  // Reply lists use jsonx::List, while the id lists in requests are plain std::vector.
  jsonx::List<UserInfo> list;
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ListUserResponse, (), (list, total, count))

struct LoginLogListRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  std::string user_id;
};
BOOST_DESCRIBE_STRUCT(LoginLogListRequest, (), (offset, limit, sort, order, user_id))

struct LoginLogInfo {
  std::string user_id;
  std::string ip;
  std::string ip_local;
  std::string os;
  std::string id;
  std::string browser;
  std::string device;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(LoginLogInfo, (), (user_id, ip, ip_local, os, id, browser, device, created_at, updated_at))

struct LoginLogListResponse {
  jsonx::List<LoginLogInfo> list;
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(LoginLogListResponse, (), (list, total, count))

struct LoginLogDeleteRequest {
  // Three selectors can arrive together: ids, user_ids and role. Each may be empty or 0, and the
  // message itself does not rank them.
  std::vector<std::string> ids;
  std::vector<std::string> user_ids;
  int32_t role = 0;
};
BOOST_DESCRIBE_STRUCT(LoginLogDeleteRequest, (), (ids, user_ids, role))

struct OperationLogListRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  std::string user_id;
  int32_t category = 0;
};
BOOST_DESCRIBE_STRUCT(OperationLogListRequest, (), (offset, limit, sort, order, user_id, category))

struct OperationLogInfo {
  std::string id;
  std::string describe;
  int32_t category = 0;
  int64_t created_at = 0;
};
BOOST_DESCRIBE_STRUCT(OperationLogInfo, (), (id, describe, category, created_at))

struct OperationLogListResponse {
  jsonx::List<OperationLogInfo> list;
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(OperationLogListResponse, (), (list, total, count))

class UserServiceHTTPServer {
 public:
  virtual ~UserServiceHTTPServer() = default;
  // Routes are bound by member pointer, so the order of these declarations does not have to follow
  // the route table.
  virtual UserResponse CreateUser(const Context& ctx, const CreateUserRequest& req) = 0;
  virtual Empty DeleteUser(const Context& ctx, const DeleteUserRequest& req) = 0;
  virtual ListUserResponse ListUser(const Context& ctx, const ListUserRequest& req) = 0;
  virtual LoginResponse Login(const Context& ctx, const LoginRequest& req) = 0;
  virtual Empty LoginLogDelete(const Context& ctx, const LoginLogDeleteRequest& req) = 0;
  virtual LoginLogListResponse LoginLogList(const Context& ctx, const LoginLogListRequest& req) = 0;
  virtual OperationLogListResponse OperationLogList(const Context& ctx, const OperationLogListRequest& req) = 0;
  virtual Empty UpdateBatchUser(const Context& ctx, const UpdateBatchUserRequest& req) = 0;
  virtual UserResponse UpdateUser(const Context& ctx, const UpdateUserRequest& req) = 0;
  virtual Empty UpdateUserPwd(const Context& ctx, const UpdateUserPwdRequest& req) = 0;
};

// The ten routes of the admin listener, in registration order.
std::vector<common::BoundRoute> RegisterUserServiceHTTPServer(UserServiceHTTPServer& srv);

}  // namespace qv::api::admin::user::v1
