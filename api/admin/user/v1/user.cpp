/*
 * Binds the account, login and log calls of a UserServiceHTTPServer to their routes, using GET for
 * the three queries and POST for the rest. Login alone passes its own options: no token and a body
 * limit of 4 * 1024 = 4096 bytes; the other nine take the table's defaults.
 */
#include "api/admin/user/v1/user.h"

namespace qv::api::admin::user::v1 {

std::vector<common::BoundRoute> RegisterUserServiceHTTPServer(UserServiceHTTPServer& srv) {
  using S = UserServiceHTTPServer;
  using common::Token;
  common::RouteTable<S> t("/api.admin.user.v1.UserService/", srv);
  t.Post("/api/v1/user/create", "CreateUser", &S::CreateUser);
  t.Post("/api/v1/user/update", "UpdateUser", &S::UpdateUser);
  t.Post("/api/v1/user/update/pwd", "UpdateUserPwd", &S::UpdateUserPwd);
  t.Post("/api/v1/user/update/batch", "UpdateBatchUser", &S::UpdateBatchUser);
  t.Post("/api/v1/user/delete", "DeleteUser", &S::DeleteUser);
  t.Get("/api/v1/user/query", "ListUser", &S::ListUser);
  // Open to anyone: a body that fits a name and a password, refused before decoding.
  t.Post("/api/v1/login", "Login", &S::Login, {.token = Token::kNone, .body_limit = 4 * 1024});
  t.Get("/api/v1/user/login/log/query", "LoginLogList", &S::LoginLogList);
  t.Post("/api/v1/user/login/log/delete", "LoginLogDelete", &S::LoginLogDelete);
  t.Get("/api/v1/user/operation/log/query", "OperationLogList", &S::OperationLogList);
  // The table is given up here, so routes have to be added before this call.
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::user::v1
