/*
 * Binds the create, update, delete and query calls for user groups to their routes and returns
 * them. Only the query is a GET; deletion is a POST that names the group in its request.
 */
#include "api/admin/user_group/v1/user_group.h"

namespace qv::api::admin::user_group::v1 {

std::vector<common::BoundRoute> RegisterUserGroupServiceHTTPServer(UserGroupServiceHTTPServer& srv) {
  using S = UserGroupServiceHTTPServer;
  common::RouteTable<S> t("/api.admin.user_group.v1.UserGroupService/", srv);
  t.Post("/api/v1/user/group/create", "CreateUserGroup", &S::CreateUserGroup);
  t.Post("/api/v1/user/group/update", "UpdateUserGroup", &S::UpdateUserGroup);
  t.Post("/api/v1/user/group/delete", "DeleteUserGroup", &S::DeleteUserGroup);
  t.Get("/api/v1/user/group/query", "ListUserGroup", &S::ListUserGroup);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::user_group::v1
