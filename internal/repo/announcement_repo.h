#pragma once
// The announcement store ("t_announcement") and the read marks ("t_announcement_bullet").
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/entity/announcement.h"
#include "internal/model/cmd/announcement.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"

namespace qv::repo {

class AnnouncementRepo {
 public:
  virtual ~AnnouncementRepo() = default;
  // Runs the add checks; inserts with a new id.
  virtual entity::Announcement Add(const Context& ctx, cmd::AnnouncementAddCmd c) = 0;
  // Soft delete; an unknown id deletes nothing.
  virtual void Delete(const Context& ctx, const cmd::AnnouncementDeleteCmd& c) = 0;
  // The first live row by id matching the given id and exact title.
  virtual std::optional<entity::Announcement> Get(const Context& ctx, const cmd::AnnouncementGetCmd& c) = 0;
  // Live rows matching every set filter; the group filter takes lists holding the group's id as
  // a whole item, and "-1".
  virtual ListResult<entity::Announcement> Query(const Context& ctx, cmd::AnnouncementQueryCmd c) = 0;
  // Writes the given values (and the update time) on the live row; reads it back.
  virtual std::optional<entity::Announcement> Update(const Context& ctx, const cmd::AnnouncementUpdateCmd& c) = 0;

  // Every live announcement naming the group (as a whole item) or "-1", newest first; group 0 is
  // ErrorMissingCondition.
  virtual std::vector<pobj::Announcement> QueryByUserGroup(const Context& ctx, snowflake::SFID group_id) = 0;
  // Writes the group list (possibly empty) of the live announcement; id 0 is ErrorMissingCondition.
  virtual void UpdateUserGroupIds(const Context& ctx, snowflake::SFID id, const std::string& user_group_ids) = 0;
};

class AnnouncementBulletRepo {
 public:
  virtual ~AnnouncementBulletRepo() = default;
  // One mark per customer and announcement: an existing one is kept.
  virtual void Add(const Context& ctx, const cmd::AnnouncementBulletCmd& c) = 0;
  // Removes the marks matching the non-zero ids for good.
  virtual void Delete(const Context& ctx, const cmd::AnnouncementBulletCmd& c) = 0;
  virtual std::optional<entity::AnnouncementBullet> Get(const Context& ctx, const cmd::AnnouncementBulletCmd& c) = 0;
  // The marks matching the non-zero ids.
  virtual std::vector<entity::AnnouncementBullet> Query(const Context& ctx, const cmd::AnnouncementBulletCmd& c) = 0;
};

std::unique_ptr<AnnouncementRepo> NewAnnouncementRepo(data::Data& data);
std::unique_ptr<AnnouncementBulletRepo> NewAnnouncementBulletRepo(data::Data& data);

}  // namespace qv::repo
