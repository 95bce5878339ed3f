#pragma once
// The account store: accounts ("t_user"), their login records ("t_login_log") and operation
// records ("t_user_operation_log").
#include <memory>
#include <optional>
#include <vector>

#include "internal/model/entity/user.h"
#include "internal/model/cmd/user.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"

namespace qv::repo {

class UserRepo {
 public:
  virtual ~UserRepo() = default;
  // Runs the add checks (clear password in, hash stored).
  virtual entity::User Add(const Context& ctx, cmd::UserAddCmd c) = 0;
  // Accounts are never removed: refuses id 0, changes nothing.
  virtual void Delete(const Context& ctx, cmd::SFID id) = 0;
  virtual std::optional<entity::User> Get(const Context& ctx, const cmd::UserGetCmd& c) = 0;
  virtual void LoginLogAdd(const Context& ctx, const cmd::LoginLogAddCmd& c) = 0;
  virtual void LoginLogDelete(const Context& ctx, const cmd::LoginLogDeleteCmd& c) = 0;
  virtual ListResult<entity::LoginLog> LoginLogQuery(const Context& ctx, cmd::LoginLogQueryCmd c) = 0;
  virtual void OperationLogAdd(const Context& ctx, const cmd::UserOperationLogAddCmd& c) = 0;
  // Hard delete of every operation record of the account.
  virtual void OperationLogDelete(const Context& ctx, cmd::SFID user_id) = 0;
  virtual ListResult<entity::UserOperationLog> OperationLogQuery(const Context& ctx, cmd::UserOperationLogQueryCmd c) = 0;
  virtual ListResult<entity::User> Query(const Context& ctx, cmd::UserQueryCmd c) = 0;
  // Checks a copy of the command (clear password in), writes the given values only, reads back.
  virtual std::optional<entity::User> Update(const Context& ctx, cmd::UserUpdateCmd c) = 0;
  virtual void UpdateBatch(const Context& ctx, const cmd::UserUpdateBatchCmd& c) = 0;
};

std::unique_ptr<UserRepo> NewUserRepo(data::Data& data);

}  // namespace qv::repo
