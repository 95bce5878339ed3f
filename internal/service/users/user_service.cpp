/*
 * Turns customer account requests into use case calls and the results into API replies. A handler
 * that takes input checks or converts it first, by throwing, so a refused request does not reach
 * the main call. Login logs, e-mail changes and the login log deletion take the account from the
 * request context, not from the request's fields. The free conversion functions hold no state and
 * are kept apart from the handlers, which lets them be tested without a use case.
 */
#include "internal/service/users/user_service.h"

#include <fmt/format.h>

#include "internal/biz/req/user.h"
#include "internal/conf/runtime.h"
#include "internal/constant/errors.h"
#include "internal/constant/system.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/convert/convert.h"

namespace qv::service::users {

namespace user_v1 = api::user::user::v1;

using convert::FidToString;

// Ids leave as decimal text, so 9 becomes "9". The token is copied as it stands in the entity, so
// it has to be set there before this call.
user_v1::LoginResponse UserToUserLoginReply(const entity::User& u) {
  user_v1::LoginResponse r;
  r.user_id = FidToString(u.ID);
  r.name = u.Name;
  r.status = u.Status;
  r.role = u.Role;
  r.email = u.Email;
  r.token = u.Token;
  r.ip_login = u.IPLogin;
  r.login_last_at = u.LoginLastAt;
  r.created_at = u.CreatedAt;
  r.updated_at = u.UpdatedAt;
  r.ip_login_local = u.IPLoginLocal;
  r.group_id = FidToString(u.UserGroupID);
  r.group_name = u.UserGroupName;
  r.ip_register = u.IPRegister;
  // Comes from the runtime configuration, not from the user record, so it is the value in force at
  // the time of the login.
  r.customer_service = conf::CustomerService();
  return r;
}

// Fills list and count only. The total stays 0 until the caller sets it, since one page of rows
// cannot tell how many there are overall. The fields of LoginLogInfo are given by position, and
// both ids are strings, so swapping them would still compile.
user_v1::LoginLogListResponse LoginLogsToUserLoginLogListResponse(const std::vector<entity::LoginLog>& logs) {
  user_v1::LoginLogListResponse r;
  for (const auto& l : logs)
    r.list.push_back(user_v1::LoginLogInfo{FidToString(l.UserID), l.IP, l.IPLocal, FidToString(l.ID), l.CreatedAt, l.UpdatedAt});
  r.count = static_cast<int64_t>(logs.size());
  return r;
}

// An absent setting becomes a JSON null instead of an object with empty ranges. Otherwise each
// pair is joined with a dash: 8000 and 8999 give "8000-8999".
jsonx::Msg<user_v1::GetPortResponse> GetPortToGetPortResponse(const std::optional<entity::PortProtocol>& p) {
  if (!p) return std::nullopt;
  return user_v1::GetPortResponse{fmt::format("{}-{}", p->http_min, p->http_max),
                             fmt::format("{}-{}", p->https_min, p->https_max)};
}

user_v1::EmailVerifyResponse UserService::EmailVerify(const Context& ctx, const user_v1::EmailVerifyRequest& req) {
  // A surname that is no address leaves no mailbox to check, so the code check refuses it.
  const bool is_email = cmd::IsEmailAddress(req.surname);
  return {uc_.EmailVerify(ctx, is_email ? "" : req.surname, is_email ? req.surname : "", req.email_code)};
}

// Depends on neither the caller nor the request, so both parameters are unnamed.
user_v1::GetCurrencyResponse UserService::GetCurrency(const Context&, const user_v1::Empty&) {
  return {std::string(constant::SystemCurrencyText(constant::Currency()))};
}

user_v1::GetCustomerServiceResponse UserService::GetCustomerService(const Context&, const user_v1::Empty&) {
  return {conf::CustomerService()};
}

jsonx::Msg<user_v1::GetPortResponse> UserService::GetPort(const Context& ctx, const user_v1::Empty&) {
  return GetPortToGetPortResponse(uc_.GetPortProtocol(ctx));
}

user_v1::LoginResponse UserService::Login(const Context& ctx, const user_v1::LoginRequest& req) {
  // The code check is passed as a callback, so the validator can decide when to run it without
  // knowing the use case. Type 1 does not call it; type 2 does, once the address and code have
  // passed their own checks.
  req::LoginRequestValidateUser(req.surname, req.passcode, req.type,
                                [&](std::string_view a, std::string_view c) { uc_.CodeCheck(a, c); });
  const int32_t role = static_cast<int32_t>(constant::Role::kCustomer);
  // Type 1 fills the name and password pair, the other accepted type the e-mail and code pair.
  // Unknown types have been refused by the validator above, so the second branch need not test for
  // them.
  entity::User u = req.type == 1 ? uc_.Login(ctx, req.surname, req.passcode, "", "", role)
                                 : uc_.Login(ctx, "", "", req.surname, req.passcode, role);
  return UserToUserLoginReply(u);
}

user_v1::Empty UserService::LoginLogDelete(const Context& ctx, const user_v1::LoginLogDeleteRequest& req) {
  // Refused before the command is built, so a delete without ids does not reach the use case.
  if (req.ids.empty()) throw constant::ErrorMissingCondition;
  cmd::LoginLogDeleteCmd c;
  c.IDs = convert::StringsToFIDs(req.ids);
  // The owner is the caller from the context and is sent along with the requested ids.
  c.UserIDs = {server::middleware::UserIDFrom(ctx)};
  uc_.LoginLogDelete(ctx, c);
  return {};
}

user_v1::LoginLogListResponse UserService::LoginLogList(const Context& ctx, const user_v1::LoginLogListRequest& req) {
  auto [limit, offset, sort, order] = qv::paging::ListQuery(req);
  cmd::LoginLogQueryCmd c;
  c.Query = paging::QueryBase{limit, offset, sort, order};
  c.UserID = server::middleware::UserIDFrom(ctx);
  // Without a caller the store would list every account's records.
  if (c.UserID == 0) throw constant::ErrorUserIdParse;
  auto page = uc_.LoginLogQuery(ctx, c);
  auto r = LoginLogsToUserLoginLogListResponse(page.list);
  // The conversion knew only this page; with 20 rows of 95, count is 20 and total becomes 95.
  r.total = page.total;
  return r;
}

user_v1::Empty UserService::PasswordRetrieve(const Context& ctx, const user_v1::PasswordRetrieveRequest& req) {
  req::PasswordRetrieveRequestValidate(req.new_pwd, req.again_pwd);
  cmd::UserUpdateCmd c;
  c.ID = convert::StringToFID(req.user_id);
  c.Password = req.new_pwd;
  uc_.PasswordRetrieve(ctx, c);
  return {};
}

// The repeated password serves the validator only and is not passed on.
user_v1::Empty UserService::RegisterUser(const Context& ctx, const user_v1::RegisterUserRequest& req) {
  req::RegisterUserRequestValidate(req.name, req.password, req.again_password, req.email_addr, req.email_code);
  uc_.RegisterUser(ctx, req.name, req.password, req.email_addr, req.email_code);
  return {};
}

user_v1::Empty UserService::SendEmail(const Context& ctx, const user_v1::SendEmailRequest& req) {
  // Despite the field's name the value must be an e-mail address; a plain name such as "alice" is
  // refused here.
  req::SendEmailValidate(req.surname);
  uc_.EmailSend(ctx, req.surname, req.email_title);
  return {};
}

// Both the new address and its code are required. The code travels in the command, so checking it
// is left to the use case.
user_v1::Empty UserService::UpdateUserEmail(const Context& ctx, const user_v1::UpdateUserEmailRequest& req) {
  if (req.email.empty() || req.email_code.empty()) throw constant::ErrorRequired;
  cmd::UserUpdateCmd c;
  c.ID = server::middleware::UserIDFrom(ctx);
  c.Email = req.email;
  c.EmailCode = req.email_code;
  uc_.EmailReset(ctx, c);
  return {};
}

// The use case gets the old and the new password but no user id, so the context is its only source
// for whose password changes.
user_v1::Empty UserService::UpdateUserPwd(const Context& ctx, const user_v1::UpdateUserPwdRequest& req) {
  req::RUpdateUserPwdRequestValidate(req.password, req.new_pwd, req.again_pwd);
  uc_.UpdatePwd(ctx, req.password, req.new_pwd);
  return {};
}

void RegisterUserCustomerRoutes(server::http::Handlers& handlers, UserService& svc) {
  handlers.Add(user_v1::RegisterUserServerHTTPServer(svc));
}

}  // namespace qv::service::users
