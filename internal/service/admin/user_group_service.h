/*
 * Declares the handler of the group routes and the function that enters them in the admin
 * registry. A request reaches one of the overrides, which passes a command to the use case and
 * returns the converted result.
 */
#pragma once
// The administrators' user-group service.
#include <memory>
#include <vector>

#include "api/admin/user_group/v1/user_group.h"
#include "internal/biz/user_group_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

// Keeps nothing between calls; its one member is the reference to the use case.
class UserGroupService final : public api::admin::user_group::v1::UserGroupServiceHTTPServer {
 public:
  explicit UserGroupService(biz::UserGroupUseCase& uc) : uc_(uc) {}

  api::admin::user_group::v1::UserGroupInfo CreateUserGroup(
      const Context& ctx, const api::admin::user_group::v1::CreateUserGroupRequest& req) override;
  jsonx::Empty DeleteUserGroup(const Context& ctx, const api::admin::user_group::v1::DeleteUserGroupRequest& req) override;
  api::admin::user_group::v1::ListUserGroupResponse ListUserGroup(
      const Context& ctx, const api::admin::user_group::v1::ListUserGroupRequest& req) override;
  api::admin::user_group::v1::UserGroupInfo UpdateUserGroup(
      const Context& ctx, const api::admin::user_group::v1::UpdateUserGroupRequest& req) override;

 private:
  // Not owned: the use case must outlive this service.
  biz::UserGroupUseCase& uc_;
};

// Adds to the admin registry the routes of the UserGroupService (the caller owns it): four routes.
void RegisterUserGroupAdminRoutes(server::http::Handlers& admin, UserGroupService& svc);

}  // namespace qv::service::admin
