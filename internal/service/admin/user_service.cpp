/*
 * Turns the administrators' account requests into commands for the use case and its results into
 * replies. Text ids are parsed here, and list requests have their sort fields checked before any
 * query runs. A list handler then adds the page's total to the reply, whose builder set only the
 * rows and count. Few rules are checked at this level; other refusals come from the use case as
 * exceptions and pass through unchanged.
 */
#include "internal/service/admin/user_service.h"

#include "internal/model/pobj/user.h"
#include "internal/biz/req/user.h"
#include "internal/conf/runtime.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "internal/data/db/paging.h"
#include "internal/server/middleware/request_context.h"
#include "internal/service/admin/user_reply.h"
#include "pkg/convert/convert.h"

namespace qv::service::admin {

namespace user_v1 = api::admin::user::v1;
using convert::StringToFID;

namespace {

// A list's paging, its sort fields checked against the record's sortable columns.
template <class Record, class Req>
paging::QueryBase QueryOf(const Req& r) {
  // Record must be the table that the use case will query, since its sortable columns decide what
  // is let through. A request with sort=password is refused here, before the database is reached.
  paging::QueryBase q;
  std::tie(q.Limit, q.Offset, q.Sort, q.Order) = paging::ListQuery(r);
  data::CheckSort<Record>(q.Sort);
  return q;
}

}  // namespace

user_v1::LoginResponse UserService::Login(const Context& ctx, const user_v1::LoginRequest& req) {
  // Checked before the use case so that a missing name and a missing password each get their own
  // message.
  if (req.name.empty()) throw constant::ErrorLoginName;
  if (req.password.empty()) throw constant::ErrorLoginPassword;
  // The administrator role is part of the login condition: a customer with the right password is
  // refused with the same message as a wrong password.
  auto u = uc_.Login(ctx, req.name, req.password, "", "", static_cast<int32_t>(constant::Role::kAdmin));
  return UserToLoginReply(u, conf::CustomerService());
}

user_v1::UserResponse UserService::CreateUser(const Context& ctx, const user_v1::CreateUserRequest& req) {
  cmd::UserAddCmd c;
  c.Name = req.name;
  c.Password = req.password;
  c.Status = req.status;
  c.Role = req.role;
  // The group stays text in this command, whereas the update commands take it as a parsed number.
  c.GroupId = req.group_id;
  c.Email = req.email;
  return UserToCreateUserResponse(uc_.Add(ctx, c));
}

user_v1::UserResponse UserService::UpdateUser(const Context& ctx, const user_v1::UpdateUserRequest& req) {
  cmd::UserUpdateCmd c;
  c.ID = StringToFID(req.id);
  c.Email = req.email;
  c.Password = req.password;
  c.Status = req.status;
  // A request without a group reaches the use case as group 0.
  c.GroupId = StringToFID(req.group_id);
  return UserToCreateUserResponse(uc_.Update(ctx, c));
}

user_v1::Empty UserService::UpdateUserPwd(const Context& ctx, const user_v1::UpdateUserPwdRequest& req) {
  // Missing fields and a mismatch of the two new passwords are refused first, before the current
  // password is looked at. The request names no account: the use case finds the caller through
  // ctx.
  req::RUpdatePwdRequestValidate(req.password, req.new_pwd, req.again_pwd);
  uc_.UpdatePwd(ctx, req.password, req.new_pwd);
  return {};
}

user_v1::Empty UserService::UpdateBatchUser(const Context& ctx, const user_v1::UpdateBatchUserRequest& req) {
  cmd::UserUpdateBatchCmd c;
  c.IDs = convert::StringsToFIDs(req.ids);
  c.GroupId = StringToFID(req.group_id);
  // An empty group_id parses to 0, which is no group; it is refused before any account is moved.
  if (c.GroupId == 0) throw PlainError(constant::plain::UserGroupIDInvalid);
  uc_.UpdateBatch(ctx, c);
  return {};
}

// Removing an account (its sites, wallet, bills and records) is not settled; refusing beats
// answering success while keeping the account.
user_v1::Empty UserService::DeleteUser(const Context&, const user_v1::DeleteUserRequest&) {
  throw constant::ErrorDeleteAccountUnsupported;
}

user_v1::ListUserResponse UserService::ListUser(const Context& ctx, const user_v1::ListUserRequest& req) {
  cmd::UserQueryCmd c;
  c.Query = QueryOf<pobj::User>(req);
  c.Keyword = req.keyword;
  c.RoleID = static_cast<int16_t>(req.role);
  // Text that is not a number sets no filter: user_group_id=abc lists the accounts of all groups.
  c.UserGroupID = StringToFID(req.user_group_id);
  c.ID = StringToFID(req.id);
  auto page = uc_.Query(ctx, c);
  auto out = UsersToListUserResponse(page.list);
  out.total = page.total;
  return out;
}

user_v1::LoginLogListResponse UserService::LoginLogList(const Context& ctx, const user_v1::LoginLogListRequest& req) {
  cmd::LoginLogQueryCmd c;
  c.Query = QueryOf<pobj::LoginLog>(req);
  // Only an empty user_id means the caller. Text that is not a number parses to 0 and lists the
  // records of every account.
  c.UserID = req.user_id.empty() ? server::middleware::UserIDFrom(ctx) : StringToFID(req.user_id);
  auto page = uc_.LoginLogQuery(ctx, c);
  auto out = LoginLogsToLoginLogListResponse(page.list);
  out.total = page.total;
  return out;
}

user_v1::Empty UserService::LoginLogDelete(const Context& ctx, const user_v1::LoginLogDeleteRequest& req) {
  cmd::LoginLogDeleteCmd c;
  c.IDs = convert::StringsToFIDs(req.ids);
  c.UserIDs = convert::StringsToFIDs(req.user_ids);
  c.Role = static_cast<int16_t>(req.role);
  // The conditions given are combined, so a record must meet all of them; a request with none is
  // refused by the use case.
  uc_.LoginLogDelete(ctx, c);
  return {};
}

user_v1::OperationLogListResponse UserService::OperationLogList(const Context& ctx, const user_v1::OperationLogListRequest& req) {
  cmd::UserOperationLogQueryCmd c;
  c.Query = QueryOf<pobj::UserOperationLog>(req);
  // Unlike LoginLogList, an empty user_id is not replaced by the caller's id here.
  c.UserID = StringToFID(req.user_id);
  c.Category = static_cast<int16_t>(req.category);
  auto page = uc_.OperationLogQuery(ctx, c);
  auto out = UserOperationLogToOperationLogListResponse(page.list);
  out.total = page.total;
  return out;
}

void RegisterUserAdminRoutes(server::http::Handlers& admin, UserService& svc) {
  admin.Add(user_v1::RegisterUserServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
