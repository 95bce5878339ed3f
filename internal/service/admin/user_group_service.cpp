/*
 * Turns each group request into a command for the use case and shapes the result as a reply. Ids
 * arrive as text and are parsed here, while rules on names and on the default group are left to
 * the use case. Nothing is caught, so an exception from below reaches the route layer as it was
 * thrown.
 */
#include "internal/service/admin/user_group_service.h"

#include "internal/service/admin/user_group_reply.h"
#include "pkg/convert/convert.h"

namespace qv::service::admin {

namespace user_group_v1 = api::admin::user_group::v1;

user_group_v1::UserGroupInfo UserGroupService::CreateUserGroup(const Context& ctx, const user_group_v1::CreateUserGroupRequest& req) {
  auto g = uc_.Add(ctx, cmd::UserGroupAddCmd{.Name = req.name, .Description = req.description, .IsDefault = req.is_default});
  return UserGroupToUserGroupInfo(g);
}

user_group_v1::UserGroupInfo UserGroupService::UpdateUserGroup(const Context& ctx, const user_group_v1::UpdateUserGroupRequest& req) {
  // The description is always given: a request without one clears it.
  auto g = uc_.Update(ctx, cmd::UserGroupUpdateCmd{.ID = convert::StringToFID(req.id),
                                                   .Name = req.name,
                                                   .Describe = req.description,
                                                   .IsDefault = req.is_default});
  return UserGroupToUserGroupInfo(g);
}

jsonx::Empty UserGroupService::DeleteUserGroup(const Context& ctx, const user_group_v1::DeleteUserGroupRequest& req) {
  // The use case's result is not looked at: an unknown id also answers success, and a refusal can
  // come only as an exception.
  uc_.Delete(ctx, cmd::UserGroupDeleteCmd{.ID = convert::StringToFID(req.id)});
  return {};
}

user_group_v1::ListUserGroupResponse UserGroupService::ListUserGroup(const Context& ctx, const user_group_v1::ListUserGroupRequest& req) {
  cmd::UserGroupQueryCmd c;
  // The four targets must stay in the order of the tuple from ListQuery: limit, offset, sort,
  // order.
  std::tie(c.Query.Limit, c.Query.Offset, c.Query.Sort, c.Query.Order) = paging::ListQuery(req);
  auto page = uc_.Query(ctx, c);
  auto out = UserGroupToListUserGroupResponse(page.list);
  // Set after the conversion, which fills just list and count.
  out.total = page.total;
  return out;
}

void RegisterUserGroupAdminRoutes(server::http::Handlers& admin, UserGroupService& svc) {
  admin.Add(user_group_v1::RegisterUserGroupServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
