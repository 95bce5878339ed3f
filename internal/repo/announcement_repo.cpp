/*
 * Turns announcement commands into conditions, sorts and assignments, runs them through the shared
 * data handle and hands the rows back as entities. Filters start as an empty condition and gain
 * one AND term for each field that is set, with zero or an empty string meaning not set, so the
 * command's own check has to run before the condition is built. The second class keeps the marks
 * that tie a user to an announcement and relies on a unique index to hold one per pair. Both
 * classes store a reference to the data handle, which must outlive them.
 */
#include "internal/repo/announcement_repo.h"

#include <string_view>

#include "internal/constant/errors.h"
#include "internal/data/db/paging.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;

// Lists naming the group as a whole comma item ("7", "7,9", "9,7", "9,7,8"), or every group.
Cond GroupCond(snowflake::SFID group_id) {
  // For id 7 the patterns are "7", "7,%", "%,7" and "%,7,%", so "17,70" matches none of them. A
  // list must be stored without spaces around its commas, as "9, 7" would be missed. The outer
  // parentheses keep the ORs together as one term when other filters are joined with AND.
  const std::string id = std::to_string(group_id);
  return Where(
      "(f_user_group_ids = ? OR f_user_group_ids LIKE ? OR f_user_group_ids LIKE ? OR f_user_group_ids LIKE ? OR "
      "f_user_group_ids = ?)",
      id, id + ",%", "%," + id, "%," + id + ",%", "-1");
}

// The checked sort of a query: comma items naming columns, each but the last optionally ending
// in " asc" (the order word applies to the last one).
data::Paging PagingOf(const paging::QueryBase& q) {
  const auto& table = pobj::Announcement::Table();
  data::Paging p;
  p.offset = q.Limit == 0 ? 0 : q.Offset;  // limit 0 reads every row
  p.limit = q.Limit;
  p.order = q.Order;
  // With "f_title asc,created_at" the first round drops " asc" and "f_" and pushes "f_title"; the
  // second finds no comma, pushes "f_created_at" and ends the loop. An empty sort still makes one
  // empty item, which has to pass the same check.
  std::string_view rest = q.Sort;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    const bool last = comma == std::string_view::npos;
    if (!last && item.ends_with(" asc")) item.remove_suffix(4);
    if (item.starts_with("f_")) item.remove_prefix(2);
    // Column names cannot be bound like values, so a name goes into the sort only after Sortable
    // accepts it for this table.
    if (!data::Sortable(table, item)) throw constant::ErrorSortIllegal;
    p.sort.push_back("f_" + std::string(item));
    if (last) break;
    rest.remove_prefix(comma + 1);
  }
  return p;
}

// Zero means the bound was not given, so this cannot be used to search for a stored zero. Callers
// build the condition either way; here it is joined or dropped.
void Bound(Cond& where, Cond c, int64_t value) {
  if (value != 0) where.And(c);
}

class announcementRepo final : public AnnouncementRepo {
 public:
  explicit announcementRepo(data::Data& d) : data_(d) {}

  // The command is a copy, so Valid works on it without touching the caller's. The entity is made
  // from the same row object that went through Insert and therefore shows whatever Insert filled
  // in.
  entity::Announcement Add(const Context& ctx, cmd::AnnouncementAddCmd c) override {
    c.Valid();
    pobj::Announcement a;
    a.Title = c.Title;
    a.Present = c.Present;
    a.Priority = static_cast<int32_t>(c.Priority);
    a.Status = c.Status;
    a.Content = c.Content;
    a.UserGroupIds = c.UserGroupIds;
    a.EffectFromAt = c.EffectFromAt;
    a.EffectToAt = c.EffectToAt;
    a.EffectAt = 0;
    data_.DB(ctx).Insert(a);
    return entity::Announcement(std::move(a));
  }

  void Delete(const Context& ctx, const cmd::AnnouncementDeleteCmd& c) override {
    c.Valid();
    data_.DB(ctx).DeleteById<pobj::Announcement>(c.ID);
  }

  std::optional<entity::Announcement> Get(const Context& ctx, const cmd::AnnouncementGetCmd& c) override {
    c.Valid();
    // Id and title narrow the search together when both are given. With neither, the condition
    // stays empty and narrows nothing, which is left to Valid to judge.
    Cond where;
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (!c.Title.empty()) where.And(Where("f_title = ?", c.Title));
    auto row = data_.DB(ctx).First<pobj::Announcement>(where);
    if (!row) return std::nullopt;
    return entity::Announcement(std::move(*row));
  }

  ListResult<entity::Announcement> Query(const Context& ctx, cmd::AnnouncementQueryCmd c) override {
    c.Valid();
    // An illegal sort throws here, before the database is asked anything.
    const auto paging = PagingOf(c.Query);
    Cond where;
    if (!c.Keyword.empty()) where.And(data::ContainsText(pobj::Announcement::Table(), "f_title", c.Keyword));
    Bound(where, Where("f_created_at >= ?", c.CreatedFrom), c.CreatedFrom);
    Bound(where, Where("f_created_at <= ?", c.CreatedTo), c.CreatedTo);
    Bound(where, Where("f_updated_at >= ?", c.UpdatedFrom), c.UpdatedFrom);
    Bound(where, Where("f_updated_at <= ?", c.UpdatedTo), c.UpdatedTo);
    // The two effect bounds point the other way from the created and updated ones: a row's period
    // must cover the requested span. Asking for 100 to 200 finds a row running from 50 to 300, but
    // not one running from 120 to 300.
    Bound(where, Where("f_effect_from_at <= ?", c.EffectFromAt), c.EffectFromAt);
    Bound(where, Where("f_effect_to_at >= ?", c.EffectToAt), c.EffectToAt);
    if (c.UserGroupID != 0) where.And(GroupCond(c.UserGroupID));
    Bound(where, Where("f_status = ?", c.Status), c.Status);
    Bound(where, Where("f_present = ?", c.Present), c.Present);
    // An empty list is left out because NOT IN over no values is not valid SQL on every engine.
    if (!c.IDNotIn.empty()) where.And(Where("f_id NOT IN ?", c.IDNotIn));
    return ToList<entity::Announcement>(data_.DB(ctx).List<pobj::Announcement>(where, paging));
  }

  std::optional<entity::Announcement> Update(const Context& ctx, const cmd::AnnouncementUpdateCmd& c) override {
    c.Valid();
    // Zero and empty fields are left as stored, so content, times, priority and status cannot be
    // reset to zero or empty through this method.
    std::vector<Assign> set;
    if (!c.Content.empty()) set.emplace_back("f_content", c.Content);
    if (c.EffectFromAt != 0) set.emplace_back("f_effect_from_at", c.EffectFromAt);
    if (c.EffectToAt != 0) set.emplace_back("f_effect_to_at", c.EffectToAt);
    if (c.Priority != 0) set.emplace_back("f_priority", c.Priority);
    if (c.Status != 0) set.emplace_back("f_status", c.Status);
    // UserGroupId is an optional: once present it is written even when empty, and it wins over
    // UserGroupIds. That is how a group list gets cleared.
    if (c.UserGroupId) set.emplace_back("f_user_group_ids", *c.UserGroupId);
    else if (!c.UserGroupIds.empty()) set.emplace_back("f_user_group_ids", c.UserGroupIds);
    // Nothing given still moves the update time.
    if (set.empty()) set.emplace_back("f_content", data::Raw("f_content"));
    data_.DB(ctx).UpdateWhere<pobj::Announcement>(Where("f_id = ?", c.ID), set);
    // Reading back by id alone gives nullopt when no live row has that id.
    return Get(ctx, cmd::AnnouncementGetCmd{.ID = c.ID});
  }

  std::vector<pobj::Announcement> QueryByUserGroup(const Context& ctx, snowflake::SFID group_id) override {
    // Zero would otherwise search for a list item "0" and still return the announcements meant for
    // every group.
    if (group_id == 0) throw constant::ErrorMissingCondition;
    return data_.DB(ctx).Find<pobj::Announcement>(GroupCond(group_id),
                                                  data::Paging{.sort = {"f_created_at"}, .order = "desc"});
  }

  // Goes through the optional field of Update, so an empty string is written instead of being
  // skipped. The row read back is dropped, so the caller does not learn that the announcement is
  // missing.
  void UpdateUserGroupIds(const Context& ctx, snowflake::SFID id, const std::string& user_group_ids) override {
    Update(ctx, cmd::AnnouncementUpdateCmd{.ID = id, .UserGroupId = user_group_ids});
  }

 private:
  data::Data& data_;
};

// With both ids zero the condition is empty and covers every mark, so Valid must run before this,
// as Delete and Query do.
Cond BulletCond(const cmd::AnnouncementBulletCmd& c) {
  Cond where;
  if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
  if (c.AnnouncementID != 0) where.And(Where("f_announcement_id = ?", c.AnnouncementID));
  return where;
}

class announcementBulletRepo final : public AnnouncementBulletRepo {
 public:
  explicit announcementBulletRepo(data::Data& d) : data_(d) {}

  void Add(const Context& ctx, const cmd::AnnouncementBulletCmd& c) override {
    c.ValidAnd();
    // Marking twice is no error: the first mark stays as it was.
    if (Get(ctx, c)) return;
    pobj::AnnouncementBullet b;
    b.UserID = c.UserID;
    b.AnnouncementID = c.AnnouncementID;
    // Inside a transaction the error is passed on without a second look, since a failed statement
    // can leave the transaction unusable and its snapshot may not show the other row. Outside one,
    // finding no mark means the insert failed for another reason, and that error is rethrown.
    try {
      data_.DB(ctx).Insert(b);
    } catch (const Error&) {
      // A simultaneous mark of the same pair won the unique index: the mark is there.
      if (data_.DB(ctx).in_transaction() || !Get(ctx, c)) throw;
    }
  }

  void Delete(const Context& ctx, const cmd::AnnouncementBulletCmd& c) override {
    c.Valid();
    // Unscoped makes this a real removal. A row that was only flagged as deleted could keep its
    // place in the unique index and block a new mark for the same pair.
    data_.DB(ctx).Unscoped().Delete<pobj::AnnouncementBullet>(BulletCond(c));
  }

  std::optional<entity::AnnouncementBullet> Get(const Context& ctx, const cmd::AnnouncementBulletCmd& c) override {
    c.ValidAnd();
    // Both ids enter the condition even when zero, unlike in BulletCond, so this lookup needs the
    // full pair.
    auto row = data_.DB(ctx).First<pobj::AnnouncementBullet>(
        Where("f_user_id = ? AND f_announcement_id = ?", c.UserID, c.AnnouncementID));
    if (!row) return std::nullopt;
    return entity::AnnouncementBullet(std::move(*row));
  }

  std::vector<entity::AnnouncementBullet> Query(const Context& ctx, const cmd::AnnouncementBulletCmd& c) override {
    c.Valid();
    std::vector<entity::AnnouncementBullet> out;
    // The vector returned by Find lives until the loop ends, so its rows can be moved out.
    for (auto& b : data_.DB(ctx).Find<pobj::AnnouncementBullet>(BulletCond(c))) out.emplace_back(std::move(b));
    return out;
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<AnnouncementRepo> NewAnnouncementRepo(data::Data& data) {
  return std::make_unique<announcementRepo>(data);
}

std::unique_ptr<AnnouncementBulletRepo> NewAnnouncementBulletRepo(data::Data& data) {
  return std::make_unique<announcementBulletRepo>(data);
}

}  // namespace qv::repo
