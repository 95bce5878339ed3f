#pragma once
// The user-group aggregate: the default group, deletion rules, renames copied onto the accounts,
// and member counts.
#include <memory>
#include <optional>
#include <vector>

#include "internal/biz/aggr/user_ports.h"
#include "internal/model/entity/user_group.h"
#include "internal/model/cmd/user_group.h"
#include "internal/data/db/data.h"
#include "internal/repo/announcement_repo.h"
#include "internal/repo/user_group_repo.h"
#include "internal/repo/user_repo.h"

namespace qv::aggr {

class UserGroupBase {
 public:
  UserGroupBase(repo::UserGroupRepo& groups, repo::UserRepo& users, repo::AnnouncementRepo& announcements,
                data::TransactionRepo& tx)
      : groups_(groups), users_(users), announcements_(announcements), tx_(tx) {}

  repo::ListResult<entity::UserGroup> QueryDo(const Context& ctx, const cmd::UserGroupQueryCmd& c);
  std::optional<entity::UserGroup> GetDo(const Context& ctx, const cmd::UserGroupGetCmd& c);
  // A new group (is-default 1 takes the flag from the former default group).
  entity::UserGroup AddDo(const Context& ctx, cmd::UserGroupAddCmd c);
  // Renames (copying the name onto the group's accounts), describes and re-flags one group by id.
  entity::UserGroup UpdateDo(const Context& ctx, cmd::UserGroupUpdateCmd c);
  // Soft-deletes an ordinary group without members and drops it from the announcements' group
  // lists; an unknown id changes nothing.
  void DeleteDo(const Context& ctx, const cmd::UserGroupDeleteCmd& c);
  // Recounts the live customers of the group into its member count. Inside a transaction the
  // count is taken once per group just before it commits, with the rows of all the groups it
  // recounts locked in id order, so that concurrent creations, moves and deletions neither lose
  // members nor deadlock.
  void UpdateUserNum(const Context& ctx, snowflake::SFID group_id);

 private:
  void Recount(const Context& ctx, std::vector<snowflake::SFID> ids);
  // Every group that carries the default flag becomes ordinary.
  void ResetDefault(const Context& ctx);

  repo::UserGroupRepo& groups_;
  repo::UserRepo& users_;
  repo::AnnouncementRepo& announcements_;
  data::TransactionRepo& tx_;
};

// The account aggregate's view of the groups, over this aggregate.
std::unique_ptr<UserGroupPort> NewUserGroupPort(UserGroupBase& base);

// The group list with every item equal to the id's decimal text removed ("1,2,3" without 2 -> "1,3").
std::string RemoveGroupFromList(std::string_view list, snowflake::SFID group_id);

}  // namespace qv::aggr
