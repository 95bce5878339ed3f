#pragma once
// Replies of the user-group routes.
#include <vector>

#include "api/admin/user_group/v1/user_group.h"
#include "internal/model/entity/user_group.h"

namespace qv::service::admin {

api::admin::user_group::v1::UserGroupInfo UserGroupToUserGroupInfo(const entity::UserGroup& g);
// list in order (null when there are none) and count; the caller sets total.
api::admin::user_group::v1::ListUserGroupResponse UserGroupToListUserGroupResponse(
    const std::vector<entity::UserGroup>& groups);

}  // namespace qv::service::admin
