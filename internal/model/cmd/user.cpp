/*
 * Checks account commands and fills in what comes from the request, stopping at the first broken
 * rule by throwing. The Valid methods lean on shared helpers for names, passwords and addresses.
 * Add and update also change the command in place, replacing the clear password with its hash and
 * setting a flag so that a second run neither checks nor hashes it again. The login fields are
 * filled by a separate call, which copies the ID into the login record, so the ID must be set
 * first.
 */
#include "internal/model/cmd/user.h"

#include <cctype>

#include "common/encrypt/encrypt.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "internal/constant/texts/errors.h"
#include "pkg/context/caller.h"
#include "pkg/convert/convert.h"

namespace qv::cmd {

namespace {

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char can hold from byte 0x80 up.
bool LocalChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+/=?^_`{|}~.-").find(static_cast<char>(c)) != std::string_view::npos;
}

bool DomainLabel(std::string_view l) {
  // The empty case is what refuses doubled, leading and trailing dots, since each of them yields
  // an empty label.
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  for (unsigned char c : l)
    if (!std::isalnum(c) && c != '-') return false;
  return true;
}

caller::HeaderUserAgent RequestAgent(const Context& ctx) {
  try {
    return caller::GetHeaderUserAgent(ctx);
  } catch (const std::exception&) {
    throw constant::ErrorUserAgent;
  }
}

}  // namespace

bool IsEmailAddress(std::string_view text) {
  if (text.size() > 254) return false;
  // Splitting at the last "@" leaves an earlier one in the local part, where LocalChar refuses it.
  size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || at > 64) return false;
  std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (unsigned char c : local)
    if (!LocalChar(c)) return false;
  size_t labels = 0;
  size_t start = 0;
  while (true) {
    size_t dot = domain.find('.', start);
    // For "b.co" the first pass takes "b" and moves start to 2, the second takes "co" and ends
    // with two labels. After a trailing dot start equals the size, where substr gives an empty
    // view instead of throwing.
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!DomainLabel(label)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

void CheckUserName(std::string_view name) {
  // The limits count bytes, so a two-byte letter uses up two of the 20.
  if (name.size() < 3 || name.size() > 20) throw constant::ErrorNameLen;
  if (convert::Namespace(name)) throw constant::ErrorUserNameRegex;
}

void CheckPassword(std::string_view password) {
  if (password.size() < 5 || password.size() > 30) throw constant::ErrorPasswordLen;
  if (convert::Namespace(password)) throw constant::ErrorUserPasswordRegex;
}

void LoginLogAddCmd::Valid() const {
  if (UserID == 0) throw constant::ErrorMissingCondition;
}

void UserOperationLogAddCmd::Valid() const {
  if (UserID == 0 || OperationUserID == 0 || Category == 0 || Describe.empty()) throw constant::ErrorMissingCondition;
}

void UserAddCmd::Valid(const Context& ctx) {
  CheckUserName(Name);
  if (!PasswordHashed) CheckPassword(Password);
  if (Status == 0) Status = 1;
  if (Status != 1 && Status != 2) throw constant::ErrorUserStatusEnum;
  if (Role != static_cast<int32_t>(constant::Role::kAdmin) && Role != static_cast<int32_t>(constant::Role::kCustomer))
    throw constant::ErrorUserRoleEnum;
  // Only customers need an address and a group; an admin's Email is not checked even when given.
  if (Role == static_cast<int32_t>(constant::Role::kCustomer)) {
    if (Email.empty()) throw constant::ErrorUserEmailMiss;
    if (GroupId.empty()) throw constant::ErrorUserGroup;
    if (!IsEmailAddress(Email)) throw constant::ErrorUserEmail;
  }
  // Hashing waits until the checks above have passed, so a command they refuse still holds its
  // clear password.
  if (!PasswordHashed) {
    Password = encrypt::HashPassword(Password);
    PasswordHashed = true;
  }
  IPRegister = RequestAgent(ctx).IP;
}

void UserUpdateCmd::Valid() {
  if (ID == 0) throw constant::ErrorMissingCondition;
  if (!Password.empty() && !PasswordHashed) {
    CheckPassword(Password);
    Password = encrypt::HashPassword(Password);
    PasswordHashed = true;
  }
  if (!Email.empty() && !IsEmailAddress(Email)) throw constant::ErrorUserEmail;
  if (GroupId != 0 && UserGroupName.empty()) throw PlainError(constant::plain::UserGroupNewNameMissing);
  if (Status > 2 || Status < 0) throw constant::ErrorIllegalStatus;
}

void UserUpdateCmd::LoginBase(const Context& ctx) {
  // An update that is no login leaves here and so needs no request in its context.
  if (LoginLastAt == 0) return;
  auto ua = RequestAgent(ctx);
  IPLogin = ua.IP;
  IPLoginLocal = ua.IPLocal;
  // The values follow the field order of LoginLogAddCmd; five of them are strings, so a swap would
  // still compile.
  LoginLog = LoginLogAddCmd{ID, ua.Device, ua.Os, ua.Browser, ua.IPLocal, ua.IP};
}

void UserUpdateBatchCmd::Valid() const {
  if (IDs.empty() && GroupIdCond == 0) throw constant::ErrorMissingCondition;
  if (GroupId != 0 && GroupName.empty()) throw PlainError(constant::plain::UserGroupNewNameMissing);
}

void UserGetCmd::Valid() const {
  if (ID == 0 && Name.empty() && Email.empty()) throw constant::ErrorMissingCondition;
}

void LoginLogDeleteCmd::Valid() const {
  if (IDs.empty() && UserIDs.empty() && Role == 0) throw constant::ErrorMissingCondition;
}

}  // namespace qv::cmd
