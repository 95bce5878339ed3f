/*
 * Copies group records into the wire messages of the group routes, singly or as a list.
 */
#include "internal/service/admin/user_group_reply.h"

#include <string>

namespace qv::service::admin {

namespace v1 = api::admin::user_group::v1;

// The id goes out as decimal text, because a JSON reader that keeps numbers as doubles rounds
// integers above 2^53.
v1::UserGroupInfo UserGroupToUserGroupInfo(const entity::UserGroup& g) {
  return v1::UserGroupInfo{
      .id = std::to_string(g.ID),
      .name = g.Name,
      .description = g.Describe,
      .is_default = g.Default,
      .user_num = g.UserNum,
      .created_at = g.CreatedAt,
      .updated_at = g.UpdatedAt,
  };
}

v1::ListUserGroupResponse UserGroupToListUserGroupResponse(const std::vector<entity::UserGroup>& groups) {
  v1::ListUserGroupResponse out;
  for (const auto& g : groups) out.list.push_back(UserGroupToUserGroupInfo(g));
  // Counts the rows passed in, which are one page, not the rows that match.
  out.count = static_cast<int64_t>(groups.size());
  return out;
}

}  // namespace qv::service::admin
