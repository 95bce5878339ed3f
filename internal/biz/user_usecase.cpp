/*
 * Handles sign-in, registration, password and mailbox changes, and the reset of the built-in
 * administrator. Database work goes through a fresh aggregate from users_ in each call, mailed
 * codes through system_, and counts of attempts through throttle_. State between requests lives in
 * the cache: EmailVerify checks a code and leaves a marker for the account, which PasswordRetrieve
 * then needs and removes. Cache entries are dropped only after the update they allowed has
 * succeeded. Query adds balances and overdue amounts to customer rows.
 */
#include "internal/biz/user_usecase.h"

#include <fmt/format.h>

#include "internal/constant/texts/errors.h"
#include "common/encrypt/encrypt.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "pkg/context/caller.h"
#include "pkg/cache/cache.h"
#include "pkg/convert/convert.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"

namespace qv::biz {

namespace {

std::string Key(std::string_view prefix, std::string_view rest) {
  std::string k(prefix);
  k += rest;
  return k;
}

// Clears both cache entries kept for the address once its code has served, so Login and EmailReset
// call it as a late step.
void DropCode(std::string_view email) {
  cache::Delete(Key(cache::kEmailSendAddrPrefix, email));
  cache::Delete(Key(cache::kEmailSendTimePrefix, email));
}

// The client address of the request; empty when the request names none.
std::string ClientAddress(const Context& ctx) {
  try {
    return caller::GetUserIP(ctx);
  } catch (const std::exception&) {
    return {};
  }
}

// Code mails one client address may ask for within the throttle's window.
constexpr int kCodeSendsPerAddress = 20;

// Turns the exception of CheckPassword into a bool, since Login must go on when an old password is
// too weak. Exceptions other than Error still propagate.
bool PasswordRulesHold(std::string_view clear) {
  try {
    cmd::CheckPassword(clear);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

// A given name makes this a password login, and a given email demands a mailed code; with both,
// both must hold. The order of checks matters: throttle, account, password, status, code, role,
// and only then the update and the token.
entity::User UserUseCase::Login(const Context& ctx, std::string_view name, std::string_view password,
                                std::string_view email, std::string_view code, int32_t role) {
  auto base = users_.NewUserBase();
  // Password logins are throttled per (account of this role, client address) pair, per address and,
  // far higher, per account.
  const bool by_password = !name.empty();
  // Both stay empty for a code login, and address also when the request names no client address.
  std::string account, address;
  if (by_password) {
    // A long name is kept as its digest: the count entries are per attempt, not per account.
    account = fmt::format("{}_{}", role, name.size() <= 64 ? std::string(name) : encrypt::Md5Encrypt(name));
    if (std::string ip = ClientAddress(ctx); !ip.empty()) address = fmt::format("{}_{}", role, ip);
    throttle_.Check(account, address);
  }
  cmd::UserGetCmd get{.Name = std::string(name), .Email = std::string(email), .Role = static_cast<int16_t>(role)};
  auto user = base.GetDo(ctx, get);
  if (!user) {
    if (by_password) {
      base.VerifyAbsent(ctx, password);  // as slow as a wrong password
      throttle_.Failed(account, address);
    }
    // The same error as for a wrong password, so the reply does not tell whether the name exists.
    throw constant::ErrUserNotFound;
  }

  bool rehash = false;
  if (by_password) {
    auto check = base.VerifyPassword(ctx, user->Password, password);
    if (!check.ok) {
      throttle_.Failed(account, address);
      throw constant::ErrUserNotFound;
    }
    // A legacy digest is replaced at this login, unless the old password breaks today's rules.
    rehash = check.needs_rehash && PasswordRulesHold(password);
  }
  // Comes after the password check, so a password login learns that an account is disabled only
  // with the right password.
  if (user->Status != static_cast<int16_t>(constant::UserStatus::Enabled)) throw constant::ErrorUserStatus;
  if (!email.empty()) {
    try {
      system_.CodeCheck(user->Email, code);
    } catch (const PlainError& e) {
      // Reworded as a bad request so that the caller gets the reason of the refused code.
      throw errors::ErrorBadRequest("{}", e.what());
    }
  }
  // The lookup narrowed role to 16 bits, while this compares the full value: 65537 is looked up as
  // 1 but refused here.
  if (user->Role != role) throw constant::ErrorUserRole;

  const int64_t now_ms = clock_.NowUnixMilli();
  cmd::UserUpdateCmd update;
  update.ID = user->ID;
  update.LoginLastAt = now_ms / 1000;
  // The password is already verified at this point, so the clear text can replace the legacy
  // digest without asking the user.
  if (rehash) update.Password = std::string(password);
  update.LoginBase(ctx);
  entity::User stored = base.Update(ctx, update);

  try {
    // The expiry is in milliseconds, hence the factor 1000, while LoginLastAt above is in seconds.
    // The subject joins role and id, such as "1@42".
    stored.Token = token::GenToken(fmt::format("{}@{}", role, stored.ID), now_ms + token::kLifetimeSeconds * 1000);
  } catch (const std::exception&) {
    throw constant::ErrorGetUserToken;
  }
  // Runs after the token exists, so a failure above leaves the code entries in place for another
  // try.
  if (!email.empty()) DropCode(email);
  if (by_password) throttle_.Succeeded(account, address);
  return stored;
}

repo::ListResult<entity::User> UserUseCase::Query(const Context& ctx, const cmd::UserQueryCmd& c) {
  auto page = users_.NewUserBase().QueryDo(ctx, c);
  std::vector<snowflake::SFID> customers;
  for (const auto& u : page.list)
    if (u.Role != static_cast<int16_t>(constant::Role::kAdmin)) customers.push_back(u.ID);
  // A page of administrators alone skips both lookups.
  if (customers.empty()) return page;
  // Balances and overdue amounts are fetched once for the whole page instead of once per row.
  const auto balances = wallets_.Balances(ctx, customers);
  const auto arrears = bills_.OverdueAmounts(ctx, customers);
  for (auto& u : page.list) {
    if (u.Role == static_cast<int16_t>(constant::Role::kAdmin)) continue;
    // A customer absent from a map keeps the value that the query gave.
    if (auto it = balances.find(u.ID); it != balances.end()) u.Wallet.Balance = it->second;
    if (auto it = arrears.find(u.ID); it != arrears.end()) u.Arrears = it->second;
  }
  return page;
}

entity::User UserUseCase::UpdatePwd(const Context& ctx, std::string_view password, std::string_view new_pwd) {
  auto base = users_.NewUserBase();
  const auto caller = caller::UserIDFrom(ctx);
  // With id 0 the lookup is skipped, and the request ends as an invalid token, just like an
  // unknown user.
  auto user = caller == 0 ? std::nullopt : base.GetDo(ctx, cmd::UserGetCmd{.ID = caller});
  if (!user) throw PlainError(constant::plain::TokenInvalid);
  if (!base.VerifyPassword(ctx, user->Password, password).ok) throw constant::ErrorUserPassword;
  // The stored value is a hash, so sameness is tested by verifying the new password against it.
  if (base.VerifyPassword(ctx, user->Password, new_pwd).ok) throw constant::ErrorNewPasswordSameAsOld;
  cmd::UserUpdateCmd update;
  update.ID = user->ID;
  update.Password = std::string(new_pwd);
  return base.Update(ctx, update);
}

std::string UserUseCase::EmailVerify(const Context& ctx, std::string_view name, std::string_view email,
                                     std::string_view code) {
  // Checked before the lookup, so only someone holding a valid code learns whether the address has
  // an account.
  system_.CodeCheck(email, code);
  auto user = users_.NewUserBase().GetDo(ctx, cmd::UserGetCmd{.Email = std::string(email)});
  if (!user) throw constant::ErrEmailNotFound;
  if (user->Status != static_cast<int16_t>(constant::UserStatus::Enabled)) throw constant::ErrorUserStatus;
  if (user->Email.empty()) throw constant::ErrorSystemEmailNot;
  const std::string id = convert::FidToString(user->ID);
  // The marker is stored under the returned id and expires by itself; PasswordRetrieve has to come
  // before that.
  cache::Set(Key(cache::kEmailNecessaryPrefix, id), user->ID, cache::kEmailNecessaryTTL);
  cache::Delete(Key(cache::kEmailSendTimePrefix, email));
  return id;
}

void UserUseCase::PasswordRetrieve(const Context& ctx, const cmd::UserUpdateCmd& c) {
  if (c.ID == 0) throw constant::ErrorDataIllegal;
  const std::string key = Key(cache::kEmailNecessaryPrefix, convert::FidToString(c.ID));
  auto marker = cache::Get(key);
  if (!marker) throw constant::ErrorVerifyExpired;
  // The pointer form of any_cast gives null for another type instead of throwing; the stored type
  // must therefore stay SFID in EmailVerify too.
  const auto* marked = std::any_cast<snowflake::SFID>(&*marker);
  // The marker proves the mailbox; the token proves the session: both must name this account.
  if (!marked || *marked != c.ID || caller::UserIDFrom(ctx) != c.ID)
    throw constant::ErrorVerifyFailed;
  // Copies just the id and password, so other fields set in c cannot be changed through this path.
  cmd::UserUpdateCmd update;
  update.ID = c.ID;
  update.Password = c.Password;
  users_.NewUserBase().Update(ctx, update);
  // Deleted after the update: a failed update can be retried, and a successful one uses the marker
  // up.
  cache::Delete(key);
}

void UserUseCase::EmailSend(const Context& ctx, std::string_view address, int32_t category) {
  // Work anyone can start without a token is throttled per address as password logins are.
  std::string ip = ClientAddress(ctx);
  // The prefix keeps these counts apart from registrations and logins from the same address.
  if (!ip.empty()) ip.insert(0, "send_email_");
  throttle_.Check({}, ip);
  // Counted before the mail goes out, so a failed send uses up an attempt as well.
  throttle_.Attempted(ip, kCodeSendsPerAddress);
  system_.EmailSend(ctx, address, category);
}

void UserUseCase::RegisterUser(const Context& ctx, std::string_view name, std::string_view password,
                               std::string_view email, std::string_view code) {
  std::string ip = ClientAddress(ctx);
  if (!ip.empty()) ip.insert(0, "register_");
  throttle_.Check({}, ip);
  try {
    // Only PlainError is counted below; other failures pass through without adding to the count.
    Register(ctx, name, password, email, code);
  } catch (const PlainError&) {
    // The code check's refusals: guesses of a code are counted like wrong passwords.
    throttle_.Failed({}, ip);
    throw;
  }
}

void UserUseCase::Register(const Context& ctx, std::string_view name, std::string_view password,
                           std::string_view email, std::string_view code) {
  cmd::UserAddCmd add;
  add.Name = std::string(name);
  add.Password = std::string(password);
  // The role is fixed here and not taken from the request, so registration cannot create an
  // administrator.
  add.Role = static_cast<int32_t>(constant::Role::kCustomer);
  add.Email = std::string(email);
  add.EmailCode = std::string(code);
  users_.NewUserBase().AddDo(ctx, std::move(add));
}

void UserUseCase::EmailReset(const Context& ctx, const cmd::UserUpdateCmd& c) {
  if (c.ID == 0) throw constant::ErrorUserInfoMissing;
  // The code is checked against the new address, which proves that the user can read mail there.
  system_.CodeCheck(c.Email, c.EmailCode);
  auto base = users_.NewUserBase();
  auto user = base.GetDo(ctx, cmd::UserGetCmd{.ID = c.ID});
  if (!user) throw constant::ErrorNotFound;
  if (user->Email == c.Email) throw constant::ErrorNewEmailSameAsOld;
  cmd::UserUpdateCmd update;
  update.ID = c.ID;
  update.Email = c.Email;
  base.Update(ctx, update);
  // The code entries are kept until the new address is stored.
  DropCode(c.Email);
}

// "-w" clears the white list, "-p" restores the initial password and "-a" does both; any other
// value does nothing.
void UserUseCase::InitDefault(const Context& ctx, std::string_view behaviour) {
  const bool all = behaviour == "-a";
  if (!all && behaviour != "-p" && behaviour != "-w") return;
  if (all || behaviour == "-w") system_.ClearWhiteList(ctx);
  if (all || behaviour == "-p") {
    auto base = users_.NewUserBase();
    // The built-in administrator only: a customer may carry the same name.
    auto admin = base.GetDo(ctx, cmd::UserGetCmd{.Name = std::string(aggr::kBuiltinAdminName),
                                                 .Role = static_cast<int16_t>(constant::Role::kAdmin)});
    // Verifies first, so the password is not written again when it already matches.
    if (admin && !base.VerifyPassword(ctx, admin->Password, initial_admin_password_).ok) {
      cmd::UserUpdateCmd update;
      update.ID = admin->ID;
      update.Password = initial_admin_password_;
      base.Update(ctx, update);
    } else if (admin) {
      // The password was already the initial one: the call ends without the log line, even if "-a"
      // has cleared the list.
      return;
    }
  }
  log::Info("手动初始化成功");
}

bool UserUseCase::AccountEnabled(const Context& ctx, snowflake::SFID id) {
  if (id == 0) return false;
  // Loads just the two columns needed. An unknown id gives false, the same answer as a disabled
  // account.
  auto user = users_.NewUserBase().GetDo(ctx, cmd::UserGetCmd{.ID = id, .Select = {"id", "status"}});
  return user && user->Status == static_cast<int16_t>(constant::UserStatus::Enabled);
}

}  // namespace qv::biz
