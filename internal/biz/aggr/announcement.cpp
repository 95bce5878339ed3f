/*
 * Applies the announcement rules in front of the repositories: the audience must be existing
 * groups, a live title must not repeat, and read marks go when their announcement is deleted.
 * Checks come before the write they protect, and a broken rule leaves as a thrown constant.
 * Creates take turns on a mutex that the caller supplies.
 */
#include "internal/biz/aggr/announcement.h"

#include "internal/model/cmd/edge_text.h"
#include "internal/model/cmd/user_group.h"
#include "internal/constant/errors.h"

namespace qv::aggr {

void AnnouncementBase::CheckGroupsExist(const Context& ctx, const std::string& user_group_ids) {
  // The value for every group must stand alone; mixed with anything else, the list is refused.
  if (user_group_ids.find(cmd::kEveryGroup) != std::string::npos) {
    if (user_group_ids != cmd::kEveryGroup) throw constant::ErrorUserGroupIllegal;
    return;
  }
  const auto items = cmd::SplitList(user_group_ids);
  cmd::UserGroupQueryCmd q;
  q.IDs.reserve(items.size());
  for (const auto& item : items) q.IDs.push_back(cmd::ParseIDOrZero(item));
  q.Query.Limit = 1;  // only the count is read
  // An unknown group is not counted, and a group listed twice is counted once: two equal items
  // give a total of 1 against 2 and are refused.
  if (r_.groups.Query(ctx, q).total != static_cast<int64_t>(items.size())) throw constant::ErrorUserGroupIllegal;
}

repo::ListResult<entity::Announcement> AnnouncementBase::QueryDo(const Context& ctx, cmd::AnnouncementQueryCmd c) {
  if (c.BulletUserID != 0) {
    for (const auto& b : r_.bullets.Query(ctx, cmd::AnnouncementBulletCmd{.UserID = c.BulletUserID}))
      c.IDNotIn.push_back(b.AnnouncementID);
    c.Present = cmd::kAnnouncementPresentBullet;
    // Replaces the sort order that the caller asked for.
    c.Query.Sort = "priority asc,created_at";
  }
  if (c.UserID != 0) {
    auto user = r_.users.Get(ctx, cmd::UserGetCmd{.ID = c.UserID, .Select = {"user_group_id"}});
    if (!user) throw constant::ErrorUserGroupNotFound;
    // The stored group wins over one given in the command.
    c.UserGroupID = user->UserGroupID;
  }
  return r_.announcements.Query(ctx, c);
}

entity::Announcement AnnouncementBase::AddDo(const Context& ctx, cmd::AnnouncementAddCmd c) {
  // Held from the title lookup to the insert, so two creates sharing the mutex cannot both find
  // the title free.
  std::lock_guard lock(create_mu_);
  if (c.Title.empty()) throw constant::ErrorMissingCondition;
  // Looked up as it will be stored: titles framed by blanks cannot repeat a live title.
  const std::string title = cmd::TrimUnicodeSpace(c.Title);
  if (!title.empty() && r_.announcements.Get(ctx, cmd::AnnouncementGetCmd{.Title = title}))
    throw constant::ErrorTitleExist;
  CheckGroupsExist(ctx, c.UserGroupIds);
  return r_.announcements.Add(ctx, std::move(c));
}

std::optional<entity::Announcement> AnnouncementBase::UpdateDo(const Context& ctx,
                                                               const cmd::AnnouncementUpdateCmd& c) {
  auto row = r_.announcements.Get(ctx, cmd::AnnouncementGetCmd{.ID = c.ID});
  if (!row) throw constant::ErrorNotFound;
  // An empty list skips both group checks.
  if (!c.UserGroupIds.empty()) {
    row->UserGroupCheck(c.UserGroupIds);
    if (c.UserGroupIds != cmd::kEveryGroup) CheckGroupsExist(ctx, c.UserGroupIds);
  }
  return r_.announcements.Update(ctx, c);
}

void AnnouncementBase::DeleteDo(const Context& ctx, const cmd::AnnouncementDeleteCmd& c) {
  c.Valid();
  // Both deletes must be given tx rather than ctx to take part in the transaction.
  r_.tx.ExecTx(ctx, [&](const Context& tx) {
    r_.announcements.Delete(tx, c);
    r_.bullets.Delete(tx, cmd::AnnouncementBulletCmd{.AnnouncementID = c.ID});
  });
}

void AnnouncementBase::AddBullet(const Context& ctx, const cmd::AnnouncementBulletCmd& c) {
  if (!r_.announcements.Get(ctx, cmd::AnnouncementGetCmd{.ID = c.AnnouncementID}))
    throw constant::ErrorAnnouncementNotExist;
  r_.bullets.Add(ctx, c);
}

}  // namespace qv::aggr
