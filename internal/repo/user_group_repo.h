#pragma once
// The user-group store ("t_user_group").
#include <memory>
#include <optional>
#include <vector>

#include "internal/model/entity/user_group.h"
#include "internal/model/cmd/user_group.h"
#include "internal/data/db/data.h"
#include "internal/repo/user_repo.h"

namespace qv::repo {

class UserGroupRepo {
 public:
  virtual ~UserGroupRepo() = default;
  // Runs the add checks; inserts with a member count of 0.
  virtual entity::UserGroup Add(const Context& ctx, cmd::UserGroupAddCmd c) = 0;
  // Soft delete; id 0 is ErrorMissingCondition.
  virtual void Delete(const Context& ctx, snowflake::SFID id) = 0;
  // The first match by id; every given condition applies.
  virtual std::optional<entity::UserGroup> Get(const Context& ctx, const cmd::UserGroupGetCmd& c) = 0;
  virtual ListResult<entity::UserGroup> Query(const Context& ctx, cmd::UserGroupQueryCmd c) = 0;
  // Writes the given values on the group with that id (or, for id 0, on every group carrying
  // the Default flag) and reads it back the same way.
  virtual std::optional<entity::UserGroup> Update(const Context& ctx, cmd::UserGroupUpdateCmd c) = 0;
  // Locks the rows of the groups with those ids, in the order given, until the Context's
  // transaction ends (SQLite's write transaction already holds the whole database).
  virtual void Lock(const Context& ctx, const std::vector<snowflake::SFID>& ids) = 0;
};

std::unique_ptr<UserGroupRepo> NewUserGroupRepo(data::Data& data);

}  // namespace qv::repo
