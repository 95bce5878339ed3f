#pragma once
// The announcement aggregate: audiences of existing user groups, unique titles, read marks.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/model/entity/announcement.h"
#include "internal/model/cmd/announcement.h"
#include "internal/data/db/data.h"
#include "internal/repo/announcement_repo.h"
#include "internal/repo/user_group_repo.h"
#include "internal/repo/user_repo.h"

namespace qv::aggr {

struct AnnouncementRepos {
  repo::AnnouncementRepo& announcements;
  repo::UserGroupRepo& groups;
  repo::AnnouncementBulletRepo& bullets;
  data::TransactionRepo& tx;
  repo::UserRepo& users;
};

class AnnouncementBase {
 public:
  AnnouncementBase(const AnnouncementRepos& r, std::mutex& create_mu) : r_(r), create_mu_(create_mu) {}

  // With BulletUserID: only form-1 announcements the user has not marked, lowest priority first.
  // With UserID: only the user's group ("未获取到用户分组" for no such user).
  repo::ListResult<entity::Announcement> QueryDo(const Context& ctx, cmd::AnnouncementQueryCmd c);
  // "标题已存在" for a live title, ErrorUserGroupIllegal for a list of unknown groups, then the
  // add checks.
  entity::Announcement AddDo(const Context& ctx, cmd::AnnouncementAddCmd c);
  // ErrorNotFound for no live row; a new group list must keep the stored groups.
  std::optional<entity::Announcement> UpdateDo(const Context& ctx, const cmd::AnnouncementUpdateCmd& c);
  // The soft delete and the announcement's read marks, in one transaction.
  void DeleteDo(const Context& ctx, const cmd::AnnouncementDeleteCmd& c);
  // "该公告不存在" for no live announcement; a second mark is no change.
  void AddBullet(const Context& ctx, const cmd::AnnouncementBulletCmd& c);
  std::optional<entity::Announcement> GetDo(const Context& ctx, const cmd::AnnouncementGetCmd& c) {
    return r_.announcements.Get(ctx, c);
  }

 private:
  // "-1" alone, or a list of distinct live groups.
  void CheckGroupsExist(const Context& ctx, const std::string& user_group_ids);

  AnnouncementRepos r_;
  std::mutex& create_mu_;
};

class AnnouncementFactory {
 public:
  explicit AnnouncementFactory(const AnnouncementRepos& r) : r_(r) {}
  std::unique_ptr<AnnouncementBase> NewAnnouncementBase() const {
    return std::make_unique<AnnouncementBase>(r_, create_mu_);
  }

 private:
  AnnouncementRepos r_;
  // The title check and the insert of a create form one step.
  mutable std::mutex create_mu_;
};

}  // namespace qv::aggr
