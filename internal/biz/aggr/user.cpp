/*
 * Creates and changes accounts in a fixed pattern: look up and validate first, hash a new
 * password, then write in one transaction. Group member counts are never set here; each change
 * asks the group port to recount the groups it touches. AddDo treats customers differently from
 * other roles, which get no group, rebate row or wallet.
 */
#include "internal/biz/aggr/user.h"

#include <set>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "internal/constant/texts/errors.h"
#include "pkg/context/caller.h"
#include "pkg/convert/convert.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {
constexpr int32_t kCustomer = static_cast<int32_t>(constant::Role::kCustomer);
constexpr int16_t kAdmin = static_cast<int16_t>(constant::Role::kAdmin);

// Turns a thrown Error into false, so AddDo can test the name and password rules without reporting
// them yet. Other exceptions pass through.
template <class F>
bool RulesHold(F&& check) {
  try {
    check();
    return true;
  } catch (const Error&) {
    return false;
  }
}
}  // namespace

entity::User UserBase::AddDo(const Context& ctx, cmd::UserAddCmd c) {
  // The name is looked up together with the role, so the same name under another role is no
  // conflict here. An empty name skips the lookup.
  if (!c.Name.empty() && users_.Get(ctx, cmd::UserGetCmd{.Name = c.Name, .Role = static_cast<int16_t>(c.Role)}))
    throw constant::ErrorUserNameExist;
  // Dropping the address for other roles means the duplicate check below concerns customers only;
  // for them an address is mandatory.
  if (c.Role != kCustomer) c.Email.clear();
  if (c.Role == kCustomer && c.Email.empty()) throw constant::ErrorRequired;
  if (!c.Email.empty() && users_.Get(ctx, cmd::UserGetCmd{.Email = c.Email})) throw constant::ErrorUserEmailExist;
  // Hash outside the write transaction. A name or password that breaks the rules is left to the
  // add checks, so the errors keep their order. A wrong code costs no hashing: it is checked first
  // (and again in the transaction, whose rollback it decides).
  if (!c.PasswordHashed && RulesHold([&] {
        cmd::CheckUserName(c.Name);
        cmd::CheckPassword(c.Password);
      })) {
    if (!c.EmailCode.empty()) system_.CodeCheck(c.Email, c.EmailCode);
    c.Password = passwords_.Hash(ctx, c.Password);
    c.PasswordHashed = true;
  }

  entity::User created;
  tx_.ExecTx(ctx, [&](const Context& tx) {
    if (c.Role == kCustomer) {
      // A decimal id names the group; no id, or one that is not a number, means the default group.
      const snowflake::SFID gid = convert::StringToFID(c.GroupId);
      auto group = gid != 0 ? groups_.Get(tx, gid) : groups_.GetDefault(tx);
      if (!group) throw constant::ErrorUserGroupInvalid;
      // Written back so that users_.Add receives the group resolved here, also when the caller
      // gave no id and the default was taken.
      c.GroupId = convert::FidToString(group->ID);
      c.UserGroupName = group->Name;
    } else {
      c.GroupId.clear();
      c.UserGroupName.clear();
    }
    created = users_.Add(tx, c);
    if (c.Role != kCustomer) return;
    groups_.UpdateUserNum(tx, created.UserGroupID);
    rebates_.Add(tx, created.ID);
    // Unlike the steps before it, a failing wallet creation does not stop the account: the
    // exception is logged and the work goes on.
    try {
      wallet_.Create(tx, created.ID, "");
    } catch (const std::exception& e) {
      log::Warn(fmt::format("创建用户钱包失败：{}", e.what()));
    }
    if (!c.EmailCode.empty()) system_.CodeCheck(c.Email, c.EmailCode);
  });
  return created;
}

entity::User UserBase::Update(const Context& ctx, cmd::UserUpdateCmd c) {
  auto current = users_.Get(ctx, cmd::UserGetCmd{.ID = c.ID});
  if (!current) throw constant::ErrorNotFound;
  // Naming the group the account is already in counts as no change, which saves the group lookup
  // and both recounts.
  if (c.GroupId == current->UserGroupID) c.GroupId = 0;
  if (!c.Email.empty() && c.Email != current->Email) {
    // NotID leaves the account itself out of the search. The log entry below keeps the old address
    // and the id of the caller who made the change.
    if (users_.Get(ctx, cmd::UserGetCmd{.Email = c.Email, .NotID = c.ID})) throw constant::ErrorUserEmailExist;
    c.OperationLog = cmd::UserOperationLogAddCmd{c.ID, caller::UserIDFrom(ctx),
                                                 cmd::kOperationLogEmailChange, current->Email};
  }
  if (c.GroupId != 0) {
    auto group = groups_.Get(ctx, c.GroupId);
    if (!group) throw constant::ErrorUserGroupIllegal;
    c.UserGroupName = group->Name;
  }
  // The command is rebuilt from the permitted fields, so a field added to UserUpdateCmd later is
  // dropped for this account unless it is copied here too. The e-mail and group checks above have
  // already run and can still throw, but their results, including the operation log entry, are
  // discarded.
  if (current->Name == kBuiltinAdminName && current->Role == kAdmin) {
    cmd::UserUpdateCmd cut;
    cut.ID = c.ID;
    cut.Password = std::move(c.Password);
    cut.IPLogin = std::move(c.IPLogin);
    cut.IPLoginLocal = std::move(c.IPLoginLocal);
    cut.LoginLastAt = c.LoginLastAt;
    cut.LoginLog = std::move(c.LoginLog);
    c = std::move(cut);
  }
  if (!c.Password.empty() && !c.PasswordHashed) {
    cmd::CheckPassword(c.Password);
    c.Password = passwords_.Hash(ctx, c.Password);
    c.PasswordHashed = true;
  }

  std::optional<entity::User> updated;
  tx_.ExecTx(ctx, [&](const Context& tx) {
    updated = users_.Update(tx, c);
    if (c.GroupId != 0) {
      // Both sides of the move change size. The old group comes from the record read before the
      // write, since the updated one names the new group.
      groups_.UpdateUserNum(tx, c.GroupId);
      groups_.UpdateUserNum(tx, current->UserGroupID);
    }
    if (c.LoginLog) users_.LoginLogAdd(tx, *c.LoginLog);
    if (c.OperationLog) users_.OperationLogAdd(tx, *c.OperationLog);
  });
  if (!updated) throw constant::ErrorNotFound;
  return std::move(*updated);
}

void UserBase::UpdateBatch(const Context& ctx, cmd::UserUpdateBatchCmd c) {
  std::set<snowflake::SFID> groups;
  if (c.GroupId != 0) {
    if (!c.IDs.empty()) {
      // The present groups must be collected before the move, because afterwards the accounts name
      // only the target. Moving accounts from groups 3 and 5 into 7 recounts 3, 5 and 7, and the
      // set keeps a shared group from being recounted twice.
      auto listed = users_.Query(ctx, cmd::UserQueryCmd{.Select = {"id", "user_group_id"}, .IDs = c.IDs});
      for (const auto& u : listed.list) groups.insert(u.UserGroupID);
    }
    auto target = groups_.Get(ctx, c.GroupId);
    if (!target) throw PlainError(constant::plain::UserGroupNotFound);
    groups.insert(target->ID);
    c.GroupName = target->Name;
  }
  tx_.ExecTx(ctx, [&](const Context& tx) {
    // Checked only after the target lookup, so an unknown group is reported ahead of an empty id
    // list. Without ids the update would have no accounts named to limit it.
    if (c.IDs.empty()) throw constant::ErrorMissingCondition;
    users_.UpdateBatch(tx, c);
    for (auto g : groups) groups_.UpdateUserNum(tx, g);
  });
}

int64_t UserBase::GetUserTotal(const Context& ctx) {
  return users_.Query(ctx, cmd::UserQueryCmd{.Select = {"id"}, .RoleID = kCustomer}).total;
}

}  // namespace qv::aggr
