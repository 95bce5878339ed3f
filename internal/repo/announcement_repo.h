#pragma once
// The announcement store, as far as the user groups need it: the group lists of the
// announcements that name a group.
#include <memory>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/biz/pobj/announcement.h"
#include "internal/data/db/data.h"

namespace qv::repo {

class AnnouncementRepo {
 public:
  virtual ~AnnouncementRepo() = default;
  // Every live announcement whose group list contains the group's decimal id as text, or is
  // "-1" (all groups); newest first. Group 0 is ErrorMissingCondition.
  virtual std::vector<pobj::Announcement> QueryByUserGroup(const Context& ctx, snowflake::SFID group_id) = 0;
  // Writes the group list (possibly empty) of the live announcement; id 0 is ErrorMissingCondition.
  virtual void UpdateUserGroupIds(const Context& ctx, snowflake::SFID id, const std::string& user_group_ids) = 0;
};

std::unique_ptr<AnnouncementRepo> NewAnnouncementRepo(data::Data& data);

}  // namespace qv::repo
