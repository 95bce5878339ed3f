#include "internal/service/admin/user_service.h"

#include <algorithm>
#include <iterator>

#include "api/common/errors/errors.h"
#include "internal/biz/vobj/req/user.h"
#include "internal/biz/vobj/res/admin_user.h"
#include "internal/conf/runtime.h"
#include "internal/constant/errors.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/convert/convert.h"

namespace qv::service::admin {

namespace v1 = api::admin::user::v1;
using convert::StringToFID;

namespace {

constexpr int32_t kAdminRole = 1;

// The columns a list may be sorted by (never the password hash or the deletion mark).
constexpr std::string_view kUserSorts[] = {"id",          "name",           "status",       "role",
                                           "email",       "user_group_id",  "user_group_name",
                                           "ip_register", "ip_login_local", "ip_login",     "login_last_at",
                                           "created_at",  "updated_at"};
constexpr std::string_view kLoginLogSorts[] = {"id", "ip_local", "ip", "device", "os", "browser", "user_id",
                                               "created_at", "updated_at"};
constexpr std::string_view kOperationLogSorts[] = {"id",       "user_id",    "category",  "operation_user_id",
                                                   "describe", "created_at", "updated_at"};

template <class Req, size_t N>
api::common::QueryBase QueryOf(const Req& r, const std::string_view (&sorts)[N]) {
  api::common::QueryBase q;
  std::tie(q.Limit, q.Offset, q.Sort, q.Order) = req::QueryBase(r);
  std::string_view rest = q.Sort;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    if (std::find(std::begin(sorts), std::end(sorts), rest.substr(0, comma)) == std::end(sorts))
      throw constant::ErrorSortIllegal;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return q;
}

}  // namespace

v1::LoginResponse UserService::Login(const Context& ctx, const v1::LoginRequest& req) {
  if (req.name.empty()) throw constant::ErrorLoginName;
  if (req.password.empty()) throw constant::ErrorLoginPassword;
  auto u = uc_.Login(ctx, req.name, req.password, "", "", kAdminRole);
  return res::UserToLoginReply(u, conf::CustomerService());
}

v1::UserResponse UserService::CreateUser(const Context& ctx, const v1::CreateUserRequest& req) {
  cmd::UserAddCmd c;
  c.Name = req.name;
  c.Password = req.password;
  c.Status = req.status;
  c.Role = req.role;
  c.GroupId = req.group_id;
  c.Email = req.email;
  return res::UserToCreateUserResponse(uc_.Add(ctx, c));
}

v1::UserResponse UserService::UpdateUser(const Context& ctx, const v1::UpdateUserRequest& req) {
  cmd::UserUpdateCmd c;
  c.ID = StringToFID(req.id);
  c.Email = req.email;
  c.Password = req.password;
  c.Status = req.status;
  c.GroupId = StringToFID(req.group_id);
  return res::UserToCreateUserResponse(uc_.Update(ctx, c));
}

v1::Empty UserService::UpdateUserPwd(const Context& ctx, const v1::UpdateUserPwdRequest& req) {
  req::RUpdatePwdRequestValidate(req.password, req.new_pwd, req.again_pwd);
  uc_.UpdatePwd(ctx, req.password, req.new_pwd);
  return {};
}

v1::Empty UserService::UpdateBatchUser(const Context& ctx, const v1::UpdateBatchUserRequest& req) {
  cmd::UserUpdateBatchCmd c;
  c.IDs = convert::StringsToFIDs(req.ids);
  c.GroupId = StringToFID(req.group_id);
  if (c.GroupId == 0) throw PlainError("非法的用户组id");
  uc_.UpdateBatch(ctx, c);
  return {};
}

// Removing an account (its sites, wallet, bills and records) is not settled; refusing beats
// answering success while keeping the account.
v1::Empty UserService::DeleteUser(const Context&, const v1::DeleteUserRequest&) {
  throw errors::ErrorBadRequest("暂不支持删除账号");
}

v1::ListUserResponse UserService::ListUser(const Context& ctx, const v1::ListUserRequest& req) {
  cmd::UserQueryCmd c;
  c.Query = QueryOf(req, kUserSorts);
  c.Keyword = req.keyword;
  c.RoleID = static_cast<int16_t>(req.role);
  c.UserGroupID = StringToFID(req.user_group_id);
  c.ID = StringToFID(req.id);
  auto page = uc_.Query(ctx, c);
  auto out = res::UsersToListUserResponse(page.list);
  out.total = page.total;
  return out;
}

v1::LoginLogListResponse UserService::LoginLogList(const Context& ctx, const v1::LoginLogListRequest& req) {
  cmd::LoginLogQueryCmd c;
  c.Query = QueryOf(req, kLoginLogSorts);
  c.UserID = req.user_id.empty() ? server::middleware::UserIDFrom(ctx) : StringToFID(req.user_id);
  auto page = uc_.LoginLogQuery(ctx, c);
  auto out = res::LoginLogsToLoginLogListResponse(page.list);
  out.total = page.total;
  return out;
}

v1::Empty UserService::LoginLogDelete(const Context& ctx, const v1::LoginLogDeleteRequest& req) {
  cmd::LoginLogDeleteCmd c;
  c.IDs = convert::StringsToFIDs(req.ids);
  c.UserIDs = convert::StringsToFIDs(req.user_ids);
  c.Role = static_cast<int16_t>(req.role);
  uc_.LoginLogDelete(ctx, c);
  return {};
}

v1::OperationLogListResponse UserService::OperationLogList(const Context& ctx, const v1::OperationLogListRequest& req) {
  cmd::UserOperationLogQueryCmd c;
  c.Query = QueryOf(req, kOperationLogSorts);
  c.UserID = StringToFID(req.user_id);
  c.Category = static_cast<int16_t>(req.category);
  auto page = uc_.OperationLogQuery(ctx, c);
  auto out = res::UserOperationLogToOperationLogListResponse(page.list);
  out.total = page.total;
  return out;
}

UserService& RegisterUserAdminRoutes(server::http::Handlers& admin, biz::UserUseCase& uc) {
  auto& svc = admin.Own(std::make_unique<UserService>(uc));
  admin.Add(v1::RegisterUserServiceHTTPServer(svc));
  return svc;
}

}  // namespace qv::service::admin
