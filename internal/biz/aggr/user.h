#pragma once
// The account aggregate: creation, change and group moves of accounts, with their transactions.
#include <memory>
#include <optional>

#include "internal/biz/aggr/user_password.h"
#include "internal/biz/aggr/user_ports.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/model/entity/user.h"
#include "internal/model/cmd/user.h"
#include "internal/repo/user_repo.h"
#include "internal/repo/wallet_repo.h"

namespace qv::aggr {

inline constexpr std::string_view kBuiltinAdminName = "admin";

class UserBase {
 public:
  UserBase(repo::UserRepo& users, UserGroupPort& groups, data::TransactionRepo& tx, repo::RechargeRebateRepo& rebates,
           WalletRows& wallet, UserSystemPort& system, PasswordGate& passwords)
      : users_(users),
        groups_(groups),
        tx_(tx),
        rebates_(rebates),
        wallet_(wallet),
        system_(system),
        passwords_(passwords) {}

  // Creates an account (clear password in). Customers get a group (the default one when none is
  // given), a rebate row and a wallet in the same transaction; a given e-mail code is checked last,
  // so a wrong code leaves nothing behind. The password is hashed before the transaction begins.
  entity::User AddDo(const Context& ctx, cmd::UserAddCmd c);
  // Changes one account; zero fields are "unchanged". The built-in administrator "admin" (role 1)
  // keeps everything but its password and login data. A new password is hashed before the
  // transaction begins.
  entity::User Update(const Context& ctx, cmd::UserUpdateCmd c);
  // Moves the listed accounts into a group and recounts every group involved.
  void UpdateBatch(const Context& ctx, cmd::UserUpdateBatchCmd c);
  void DeleteDo(const Context&, snowflake::SFID) {}

  repo::ListResult<entity::User> QueryDo(const Context& ctx, const cmd::UserQueryCmd& c) { return users_.Query(ctx, c); }
  std::optional<entity::User> GetDo(const Context& ctx, const cmd::UserGetCmd& c) { return users_.Get(ctx, c); }
  repo::ListResult<entity::LoginLog> LoginLogQuery(const Context& ctx, const cmd::LoginLogQueryCmd& c) {
    return users_.LoginLogQuery(ctx, c);
  }
  void LoginLogDelete(const Context& ctx, const cmd::LoginLogDeleteCmd& c) { users_.LoginLogDelete(ctx, c); }
  repo::ListResult<entity::UserOperationLog> OperationLogQuery(const Context& ctx, const cmd::UserOperationLogQueryCmd& c) {
    return users_.OperationLogQuery(ctx, c);
  }
  // Number of customer accounts.
  int64_t GetUserTotal(const Context& ctx);

  // Password checks share the bound on concurrent hashing.
  encrypt::PasswordCheck VerifyPassword(const Context& ctx, std::string_view stored, std::string_view clear) {
    return passwords_.Verify(ctx, stored, clear);
  }
  void VerifyAbsent(const Context& ctx, std::string_view clear) { passwords_.VerifyAbsent(ctx, clear); }

 private:
  repo::UserRepo& users_;
  UserGroupPort& groups_;
  data::TransactionRepo& tx_;
  repo::RechargeRebateRepo& rebates_;
  WalletRows& wallet_;
  UserSystemPort& system_;
  PasswordGate& passwords_;
};

// Holds the parts and builds a UserBase per use.
class UserFactory {
 public:
  UserFactory(repo::UserRepo& users, UserGroupPort& groups, data::TransactionRepo& tx,
              repo::RechargeRebateRepo& rebates, WalletRows& wallet, UserSystemPort& system)
      : users_(users),
        groups_(groups),
        tx_(tx),
        rebates_(rebates),
        wallet_(wallet),
        system_(system),
        passwords_(std::make_unique<PasswordGate>()) {}
  UserBase NewUserBase() const { return UserBase(users_, groups_, tx_, rebates_, wallet_, system_, *passwords_); }
  PasswordGate& Passwords() const { return *passwords_; }

 private:
  repo::UserRepo& users_;
  UserGroupPort& groups_;
  data::TransactionRepo& tx_;
  repo::RechargeRebateRepo& rebates_;
  WalletRows& wallet_;
  UserSystemPort& system_;
  // One per process (the accounts module builds one factory): the bound on concurrent hashing.
  std::unique_ptr<PasswordGate> passwords_;
};

}  // namespace qv::aggr
