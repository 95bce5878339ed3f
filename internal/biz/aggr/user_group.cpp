/*
 * Manages user groups and the data that depends on them: the group name copied into accounts, the
 * group ids listed in announcements and the stored number of customers. Renames and deletions
 * update the dependent rows in the same transaction as the group. Account code reaches this
 * through the UserGroupPort adapter, whose recount requests are put off until just before the
 * commit.
 */
#include "internal/biz/aggr/user_group.h"

#include <algorithm>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "internal/constant/texts/errors.h"

namespace qv::aggr {

repo::ListResult<entity::UserGroup> UserGroupBase::QueryDo(const Context& ctx, const cmd::UserGroupQueryCmd& c) {
  return groups_.Query(ctx, c);
}

std::optional<entity::UserGroup> UserGroupBase::GetDo(const Context& ctx, const cmd::UserGroupGetCmd& c) {
  return groups_.Get(ctx, c);
}

// Finds the group by its default flag instead of an id and makes it ordinary. It has to run before
// the new default is written, or that group would lose the flag as well.
void UserGroupBase::ResetDefault(const Context& ctx) {
  groups_.Update(ctx, cmd::UserGroupUpdateCmd{.Default = cmd::kUserGroupDefault, .IsDefault = cmd::kUserGroupOrdinary});
}

entity::UserGroup UserGroupBase::AddDo(const Context& ctx, cmd::UserGroupAddCmd c) {
  // Trimmed before the lookup so that the name compared is the name stored: " vip " clashes with
  // an existing "vip".
  c.Name = cmd::TrimUnicodeSpace(c.Name);
  if (groups_.Get(ctx, cmd::UserGroupGetCmd{.Name = c.Name})) throw constant::ErrorUserNameExist;
  entity::UserGroup out;
  tx_.ExecTx(ctx, [&](const Context& tx) {
    if (c.IsDefault == cmd::kUserGroupDefault) ResetDefault(tx);
    out = groups_.Add(tx, c);
  });
  return out;
}

entity::UserGroup UserGroupBase::UpdateDo(const Context& ctx, cmd::UserGroupUpdateCmd c) {
  auto group = groups_.Get(ctx, cmd::UserGroupGetCmd{.ID = c.ID});
  if (!group) throw constant::ErrorNotFound;
  // The default group can't be made ordinary directly, which would leave no default; marking
  // another group as default moves the flag. Zero means the field was not given.
  if (group->IsDefault() && c.IsDefault != 0 && c.IsDefault != cmd::kUserGroupDefault)
    throw PlainError(constant::plain::DefaultGroupFixed);
  c.Name = cmd::TrimUnicodeSpace(c.Name);
  std::optional<entity::UserGroup> out;
  tx_.ExecTx(ctx, [&](const Context& tx) {
    if (c.IsDefault == cmd::kUserGroupDefault) ResetDefault(tx);
    // Looking up only a changed name keeps the group from clashing with itself. Accounts hold a
    // copy of the name, so those in this group are renamed along with it.
    if (!c.Name.empty() && c.Name != group->Name) {
      if (groups_.Get(tx, cmd::UserGroupGetCmd{.Name = c.Name})) throw PlainError(constant::plain::GroupExists);
      users_.UpdateBatch(tx, cmd::UserUpdateBatchCmd{.GroupIdCond = group->ID, .GroupName = c.Name});
    }
    out = groups_.Update(tx, c);
  });
  if (!out) throw constant::ErrorNotFound;
  return std::move(*out);
}

void UserGroupBase::DeleteDo(const Context& ctx, const cmd::UserGroupDeleteCmd& c) {
  auto group = groups_.Get(ctx, cmd::UserGroupGetCmd{.ID = c.ID});
  // Deleting a group that does not exist is a silent success.
  if (!group) return;
  group->CheckDelete();
  tx_.ExecTx(ctx, [&](const Context& tx) {
    // The id is taken out of the announcements in the same transaction, so none of those found
    // keeps naming a deleted group.
    for (const auto& a : announcements_.QueryByUserGroup(tx, group->ID))
      announcements_.UpdateUserGroupIds(tx, a.ID, RemoveGroupFromList(a.UserGroupIds, group->ID));
    groups_.Delete(tx, group->ID);
  });
}

// Registers a recount instead of counting now, so account writes made later in the same
// transaction are included in the number.
void UserGroupBase::UpdateUserNum(const Context& ctx, snowflake::SFID group_id) {
  if (group_id == 0) throw PlainError(constant::plain::GroupIDMissing);
  tx_.ExecTx(ctx, [&](const Context& tx) {
    tx_.BeforeCommit(tx, "qv.aggr.UserGroupBase.Recount", group_id,
                     [this](const Context& in_tx, const std::vector<int64_t>& ids) { Recount(in_tx, ids); });
  });
}

void UserGroupBase::Recount(const Context& ctx, std::vector<snowflake::SFID> ids) {
  // Sorting gives concurrent transactions the same lock order: one with groups 7 and 3 and one
  // with 3 and 7 both ask for 3 first, so neither holds what the other waits for.
  std::sort(ids.begin(), ids.end());
  groups_.Lock(ctx, ids);
  for (auto id : ids) {
    cmd::UserQueryCmd q;
    // Only customers count as members. The total is read afresh instead of adding or subtracting
    // one, so an earlier wrong number is corrected by the next recount.
    q.RoleID = static_cast<int16_t>(constant::Role::kCustomer);
    q.UserGroupID = id;
    q.Select = {"id"};
    q.Query.Limit = 1;  // only the total is wanted
    auto count = users_.Query(ctx, q).total;
    groups_.Update(ctx, cmd::UserGroupUpdateCmd{.ID = id, .UserNum = count});
  }
}

namespace {

// Forwards the account aggregate's group calls to a UserGroupBase. It holds only a reference, so
// the base must outlive the port.
class userGroupPort final : public UserGroupPort {
 public:
  explicit userGroupPort(UserGroupBase& base) : base_(base) {}
  std::optional<pobj::UserGroup> Get(const Context& ctx, snowflake::SFID id) override {
    if (id == 0) return std::nullopt;  // no group asked for
    return base_.GetDo(ctx, cmd::UserGroupGetCmd{.ID = id});
  }
  std::optional<pobj::UserGroup> GetDefault(const Context& ctx) override {
    return base_.GetDo(ctx, cmd::UserGroupGetCmd{.Default = cmd::kUserGroupDefault});
  }
  void UpdateUserNum(const Context& ctx, snowflake::SFID id) override { base_.UpdateUserNum(ctx, id); }

 private:
  UserGroupBase& base_;
};

}  // namespace

std::unique_ptr<UserGroupPort> NewUserGroupPort(UserGroupBase& base) { return std::make_unique<userGroupPort>(base); }

// Compares whole items, so removing 2 from "3,12,2" gives "3,12" and leaves 12 alone. Each
// occurrence of the id is dropped, and a list holding nothing else becomes empty.
std::string RemoveGroupFromList(std::string_view list, snowflake::SFID group_id) {
  const std::string id = std::to_string(group_id);
  std::string out;
  bool first = true;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    auto item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item != id) {
      // The flag is used because an empty out does not prove that no item was kept: in ",5" the
      // empty first item stays, and so does its comma.
      if (!first) out += ',';
      out += item;
      first = false;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace qv::aggr
