/*
 * Turns user-group commands into conditions and assignments on the group table and returns
 * entities built from the rows. Except for Lock, which takes bare ids, each operation runs its
 * command's check before it touches the database. The database handle is fetched from the Context
 * on each call, so the object holds nothing but a reference to the data layer.
 */
#include "internal/repo/user_group_repo.h"

#include "internal/constant/errors.h"
#include "internal/data/db/paging.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;

class userGroupRepo final : public UserGroupRepo {
 public:
  explicit userGroupRepo(data::Data& d) : data_(d) {}

  entity::UserGroup Add(const Context& ctx, cmd::UserGroupAddCmd c) override {
    c.Valid();
    pobj::UserGroup g;
    g.Name = c.Name;
    g.Describe = c.Description;
    g.Default = static_cast<int16_t>(c.IsDefault);
    g.UserNum = 0;
    data_.DB(ctx).Insert(g);
    return entity::UserGroup(std::move(g));
  }

  void Delete(const Context& ctx, snowflake::SFID id) override {
    cmd::UserGroupDeleteCmd{id}.Valid();
    data_.DB(ctx).DeleteById<pobj::UserGroup>(id);
  }

  std::optional<entity::UserGroup> Get(const Context& ctx, const cmd::UserGroupGetCmd& c) override {
    c.Valid();
    Cond where;
    // Zero and empty fields add no condition and the rest are joined with AND: ID 7 with Name
    // "vip" finds group 7 only if it has that name.
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (c.Default != 0) where.And(Where("f_default = ?", c.Default));
    if (!c.Name.empty()) where.And(Where("f_name = ?", c.Name));
    auto g = data_.DB(ctx).First<pobj::UserGroup>(where);
    if (!g) return std::nullopt;
    return entity::UserGroup(std::move(*g));
  }

  ListResult<entity::UserGroup> Query(const Context& ctx, cmd::UserGroupQueryCmd c) override {
    c.Valid();
    data::CheckSort<pobj::UserGroup>(c.Query.Sort);
    auto paging = data::PagingOf<pobj::UserGroup>(c.Query);
    if (paging.limit == 0) paging.offset = 0;  // limit 0 reads every row
    Cond where;
    if (!c.IDs.empty()) where.And(Where("f_id IN ?", c.IDs));
    return ToList<entity::UserGroup>(data_.DB(ctx).List<pobj::UserGroup>(where, paging));
  }

  std::optional<entity::UserGroup> Update(const Context& ctx, cmd::UserGroupUpdateCmd c) override {
    c.Valid();
    std::vector<Assign> set;
    if (!c.Name.empty()) set.emplace_back("f_name", c.Name);
    // Describe and UserNum are optionals, so an empty text or a count of 0 can be written; for
    // Name and IsDefault, empty and 0 mean unchanged.
    if (c.Describe) set.emplace_back("f_describe", *c.Describe);
    if (c.UserNum) set.emplace_back("f_user_num", *c.UserNum);
    if (c.IsDefault != 0) set.emplace_back("f_default", c.IsDefault);
    // The id wins: with ID 5 the Default condition is ignored, both here and in the read back.
    Cond where = c.ID != 0 ? Where("f_id = ?", c.ID) : Where("f_default = ?", c.Default);
    data_.DB(ctx).UpdateWhere<pobj::UserGroup>(where, set);
    if (c.ID != 0) return Get(ctx, cmd::UserGroupGetCmd{.ID = c.ID});
    return Get(ctx, cmd::UserGroupGetCmd{.Default = c.Default});
  }

  void Lock(const Context& ctx, const std::vector<snowflake::SFID>& ids) override {
    auto db = data_.DB(ctx);
    if (ids.empty() || db.dialect() == data::Dialect::SQLite) return;
    // One statement per id keeps the locking order equal to the list order, so callers passing the
    // same order wait for each other instead of deadlocking.
    for (auto id : ids) db.Select<long long>(data::Raw("SELECT f_id FROM t_user_group WHERE f_id = ? FOR UPDATE", id));
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<UserGroupRepo> NewUserGroupRepo(data::Data& data) { return std::make_unique<userGroupRepo>(data); }

}  // namespace qv::repo
