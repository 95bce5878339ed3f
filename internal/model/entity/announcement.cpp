/*
 * Splits comma-separated group lists and uses them to decide whether an announcement's audience
 * may change to a new one.
 */
#include "internal/model/entity/announcement.h"

#include <algorithm>

#include "internal/constant/errors.h"

namespace qv::entity {

std::vector<std::string_view> GroupItems(std::string_view list) {
  std::vector<std::string_view> out;
  while (true) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) return out;
    // Skips the comma too, so "a,,b" yields a and b.
    list.remove_prefix(comma + 1);
  }
}

void Announcement::UserGroupCheck(std::string_view user_group_ids) const {
  if (user_group_ids == UserGroupIds) return;
  if (user_group_ids == "-1") return;
  if (user_group_ids.find("-1") != std::string_view::npos) throw constant::ErrorUserGroupIllegal;
  const auto wanted = GroupItems(user_group_ids);
  // A stored "-1" is an item like the others here, so going from "-1" to "5" throws
  // ErrorUserGroupShrink.
  for (std::string_view stored : GroupItems(UserGroupIds))
    if (std::find(wanted.begin(), wanted.end(), stored) == wanted.end())
      throw constant::ErrorUserGroupShrink;
}

}  // namespace qv::entity
