#pragma once
// Account flows: login, registration, password and e-mail changes, password retrieval, records,
// the administrators' account operations and the local recovery worker.
//
// Shared by both APIs: the customer service calls Login (role 2), RegisterUser, EmailSend,
// EmailVerify, PasswordRetrieve, UpdatePwd, EmailReset, LoginLogQuery, LoginLogDelete and
// GetPortProtocol; the administrator service calls Login (role 1), Add, Update, UpdateBatch,
// Query, UpdatePwd, LoginLogQuery, LoginLogDelete, OperationLogQuery and Delete.
#include <optional>
#include <string>
#include <string_view>

#include "internal/biz/aggr/user.h"
#include "internal/biz/aggr/user_throttle.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/repo/wallet_repo.h"
#include "pkg/clock/clock.h"

namespace qv::biz {

class UserUseCase {
 public:
  // initial_admin_password: the clear text the recovery worker restores (security.admin_password).
  UserUseCase(const aggr::UserFactory& users, aggr::UserSystemPort& system, repo::WalletRepo& wallets,
              repo::BillRepo& bills, std::string initial_admin_password, const Clock& clock)
      : users_(users),
        system_(system),
        wallets_(wallets),
        bills_(bills),
        initial_admin_password_(std::move(initial_admin_password)),
        clock_(clock),
        throttle_(clock) {}

  // Name + password, or e-mail + code; returns the account as stored after this login, with its token.
  // Password logins: after repeated failures for the account or from the client address, further
  // attempts are refused for a minute ("请一分钟后再试"); an unknown name costs the same hashing
  // time as a wrong password.
  entity::User Login(const Context& ctx, std::string_view name, std::string_view password, std::string_view email,
                     std::string_view code, int32_t role);
  // The page with each customer's wallet balance and arrears filled.
  repo::ListResult<entity::User> Query(const Context& ctx, const cmd::UserQueryCmd& c);
  entity::User Add(const Context& ctx, const cmd::UserAddCmd& c) { return users_.NewUserBase().AddDo(ctx, c); }
  void Delete(const Context& ctx, snowflake::SFID id) { users_.NewUserBase().DeleteDo(ctx, id); }
  repo::ListResult<entity::LoginLog> LoginLogQuery(const Context& ctx, const cmd::LoginLogQueryCmd& c) {
    return users_.NewUserBase().LoginLogQuery(ctx, c);
  }
  void LoginLogDelete(const Context& ctx, const cmd::LoginLogDeleteCmd& c) { users_.NewUserBase().LoginLogDelete(ctx, c); }
  entity::User Update(const Context& ctx, const cmd::UserUpdateCmd& c) { return users_.NewUserBase().Update(ctx, c); }
  void UpdateBatch(const Context& ctx, const cmd::UserUpdateBatchCmd& c) { users_.NewUserBase().UpdateBatch(ctx, c); }
  repo::ListResult<entity::UserOperationLog> OperationLogQuery(const Context& ctx, const cmd::UserOperationLogQueryCmd& c) {
    return users_.NewUserBase().OperationLogQuery(ctx, c);
  }
  int64_t GetUserTotal(const Context& ctx) { return users_.NewUserBase().GetUserTotal(ctx); }

  // The caller's own password (caller from the token in ctx).
  entity::User UpdatePwd(const Context& ctx, std::string_view password, std::string_view new_pwd);
  // Throttled per client address: each request counts, and the throttle's refusal comes first.
  void EmailSend(const Context& ctx, std::string_view address, int32_t category);
  void CodeCheck(std::string_view address, std::string_view code) { system_.CodeCheck(address, code); }
  // Password retrieval step 1: checks the code and marks the account for step 2; its id in decimal.
  std::string EmailVerify(const Context& ctx, std::string_view name, std::string_view email, std::string_view code);
  // Password retrieval step 2 (ID, Password): only the caller's own account with a live marker.
  void PasswordRetrieve(const Context& ctx, const cmd::UserUpdateCmd& c);
  // Customer registration (role 2, default group; the code checked before the password is hashed
  // and again inside the transaction). Failed registrations are throttled per client address.
  void RegisterUser(const Context& ctx, std::string_view name, std::string_view password, std::string_view email,
                    std::string_view code);
  // E-mail change (ID, Email, EmailCode).
  void EmailReset(const Context& ctx, const cmd::UserUpdateCmd& c);
  std::optional<entity::PortProtocol> GetPortProtocol(const Context& ctx) { return system_.GetPortProtocol(ctx); }
  // "-a", "-p" or "-w"; any other text does nothing.
  void InitDefault(const Context& ctx, std::string_view behaviour);
  // Whether the account still exists and is enabled (the token filter's hook).
  bool AccountEnabled(const Context& ctx, snowflake::SFID id);

 private:
  void Register(const Context& ctx, std::string_view name, std::string_view password, std::string_view email,
                std::string_view code);
  const aggr::UserFactory& users_;
  aggr::UserSystemPort& system_;
  repo::WalletRepo& wallets_;
  repo::BillRepo& bills_;
  std::string initial_admin_password_;
  const Clock& clock_;
  aggr::LoginThrottle throttle_;
};

}  // namespace qv::biz
