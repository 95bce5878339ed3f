#include "api/admin/user_group/v1/user_group.h"

namespace qv::api::admin::user_group::v1 {

using common::Route;
using S = UserGroupServiceHTTPServer;

std::vector<common::BoundRoute> RegisterUserGroupServiceHTTPServer(UserGroupServiceHTTPServer& srv) {
  constexpr const char* kPrefix = "/api.admin.user_group.v1.UserGroupService/";
  auto op = [&](const char* name) { return std::string(kPrefix) + name; };
  std::vector<common::BoundRoute> r;
  r.push_back(Route("POST", "/api/v1/user/group/create", op("CreateUserGroup"), &S::CreateUserGroup, &srv));
  r.push_back(Route("POST", "/api/v1/user/group/update", op("UpdateUserGroup"), &S::UpdateUserGroup, &srv));
  r.push_back(Route("POST", "/api/v1/user/group/delete", op("DeleteUserGroup"), &S::DeleteUserGroup, &srv));
  r.push_back(Route("GET", "/api/v1/user/group/query", op("ListUserGroup"), &S::ListUserGroup, &srv));
  return r;
}

}  // namespace qv::api::admin::user_group::v1
