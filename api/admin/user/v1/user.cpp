#include "api/admin/user/v1/user.h"

namespace qv::api::admin::user::v1 {

using common::Route;
using S = UserServiceHTTPServer;

std::vector<common::BoundRoute> RegisterUserServiceHTTPServer(UserServiceHTTPServer& srv) {
  constexpr const char* kPrefix = "/api.admin.user.v1.UserService/";
  auto op = [&](const char* name) { return std::string(kPrefix) + name; };
  std::vector<common::BoundRoute> r;
  r.push_back(Route("POST", "/api/v1/user/create", op("CreateUser"), &S::CreateUser, &srv));
  r.push_back(Route("POST", "/api/v1/user/update", op("UpdateUser"), &S::UpdateUser, &srv));
  r.push_back(Route("POST", "/api/v1/user/update/pwd", op("UpdateUserPwd"), &S::UpdateUserPwd, &srv));
  r.push_back(Route("POST", "/api/v1/user/update/batch", op("UpdateBatchUser"), &S::UpdateBatchUser, &srv));
  r.push_back(Route("POST", "/api/v1/user/delete", op("DeleteUser"), &S::DeleteUser, &srv));
  r.push_back(Route("GET", "/api/v1/user/query", op("ListUser"), &S::ListUser, &srv));
  r.push_back(Route("POST", "/api/v1/login", op("Login"), &S::Login, &srv));
  r.push_back(Route("GET", "/api/v1/user/login/log/query", op("LoginLogList"), &S::LoginLogList, &srv));
  r.push_back(Route("POST", "/api/v1/user/login/log/delete", op("LoginLogDelete"), &S::LoginLogDelete, &srv));
  r.push_back(Route("GET", "/api/v1/user/operation/log/query", op("OperationLogList"), &S::OperationLogList, &srv));
  return r;
}

}  // namespace qv::api::admin::user::v1
