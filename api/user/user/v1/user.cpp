/*
 * Binds the customer account handlers, login and registration among them, to their paths and
 * returns the routes in the order they are added.
 */
#include "api/user/user/v1/user.h"

namespace qv::api::user::user::v1 {

std::vector<common::BoundRoute> RegisterUserServerHTTPServer(UserServerHTTPServer& srv) {
  using S = UserServerHTTPServer;
  using common::Token;
  common::RouteTable<S> t("/api.user.user.v1.UserServer/", srv);
  // Routes open to anyone take bodies that fit their few short fields, refused before decoding.
  constexpr std::size_t kSmall = 4 * 1024;
  // The limit is 4 * 1024 = 4096. A designated initializer leaves the options it doesn't name at
  // their defaults.
  t.Post("/api/v1/login", "Login", &S::Login, {.token = Token::kNone, .body_limit = kSmall});
  t.Post("/api/v1/email/verify", "EmailVerify", &S::EmailVerify, {.token = Token::kNone, .body_limit = kSmall});
  t.Post("/api/v1/pwd/retrieve", "PasswordRetrieve", &S::PasswordRetrieve, {.body_limit = kSmall});
  t.Post("/api/v1/send_email", "SendEmail", &S::SendEmail, {.token = Token::kNone, .body_limit = kSmall});
  t.Post("/api/v1/register", "RegisterUser", &S::RegisterUser, {.token = Token::kNone, .body_limit = kSmall});
  // No options are given from here down, so these routes take the default token rule and body
  // limit.
  t.Post("/api/v1/user/update/pwd", "UpdateUserPwd", &S::UpdateUserPwd);
  t.Post("/api/v1/user/update/email", "UpdateUserEmail", &S::UpdateUserEmail);
  t.Get("/api/v1/user/login/log/query", "LoginLogList", &S::LoginLogList);
  t.Post("/api/v1/user/login/log/delete", "LoginLogDelete", &S::LoginLogDelete);
  t.Get("/api/v1/user/customer", "GetCustomerService", &S::GetCustomerService);
  t.Get("/api/v1/user/port", "GetPort", &S::GetPort);
  t.Get("/api/v1/system/currency", "GetCurrency", &S::GetCurrency);
  // The table is consumed by this call, so a new route has to go above it.
  return std::move(t).Routes();
}

}  // namespace qv::api::user::user::v1
