#pragma once
// An announcement with its audience rule, and a read mark.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/model/pobj/announcement.h"

namespace qv::entity {

// The items of a group list: cut at commas, empty items dropped.
std::vector<std::string_view> GroupItems(std::string_view list);

struct Announcement : pobj::Announcement {
  Announcement() = default;
  explicit Announcement(pobj::Announcement a) : pobj::Announcement(std::move(a)) {}

  // Whether the stored audience may become `user_group_ids`: groups may be added, or the audience
  // widened to "-1", never narrowed. Items compare whole. Throws ErrorUserGroupIllegal for "-1"
  // mixed with ids, "用户组只能新增不能删除" for a stored group missing from the new list.
  void UserGroupCheck(std::string_view user_group_ids) const;
};

struct AnnouncementBullet : pobj::AnnouncementBullet {
  AnnouncementBullet() = default;
  explicit AnnouncementBullet(pobj::AnnouncementBullet b) : pobj::AnnouncementBullet(std::move(b)) {}
};

}  // namespace qv::entity
