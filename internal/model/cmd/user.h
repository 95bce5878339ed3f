#pragma once
// Commands that carry account changes and queries into the account store, with their checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"
#include "pkg/context/context.h"

namespace qv::cmd {

using snowflake::SFID;

// Operation log categories.
inline constexpr int16_t kOperationLogEmailChange = 1;

// True for an address of the form local@domain.tld (no blanks, one "@", dotted domain labels).
bool IsEmailAddress(std::string_view text);

// Length and character rules of account names and passwords; throw the table errors.
void CheckUserName(std::string_view name);
void CheckPassword(std::string_view password);

struct LoginLogAddCmd {
  SFID UserID = 0;
  std::string Device;
  std::string Os;
  std::string Browser;
  std::string IPLocal;
  std::string IP;

  void Valid() const;
};

struct UserOperationLogAddCmd {
  SFID UserID = 0;
  SFID OperationUserID = 0;
  int16_t Category = 0;
  std::string Describe;

  void Valid() const;
};

struct UserAddCmd {
  std::string Name;
  std::string Password;  // clear text until Valid hashes it
  int32_t Status = 0;
  int32_t Role = 0;
  std::string GroupId;  // decimal text
  std::string Email;
  std::string UserGroupName;
  std::string IPRegister;
  std::string EmailCode;
  // Password already holds the hash of a password that passed the rules (hashed before the
  // write transaction began).
  bool PasswordHashed = false;

  // Checks and normalises: status default, password hashed, IPRegister from the request.
  void Valid(const Context& ctx);
};

struct UserUpdateCmd {
  SFID ID = 0;
  std::string Email;
  std::string Password;  // clear text; empty: unchanged
  int32_t Status = 0;
  SFID GroupId = 0;
  std::string UserGroupName;
  std::string IPLogin;
  std::string IPLoginLocal;
  int64_t LoginLastAt = 0;
  std::optional<LoginLogAddCmd> LoginLog;
  std::optional<UserOperationLogAddCmd> OperationLog;
  std::string EmailCode;
  // As in UserAddCmd.
  bool PasswordHashed = false;

  // Checks; hashes a given password.
  void Valid();
  // With LoginLastAt set: the caller's IP, its location and a login record from the request.
  void LoginBase(const Context& ctx);
};

struct UserUpdateBatchCmd {
  std::vector<SFID> IDs;
  SFID GroupIdCond = 0;
  SFID GroupId = 0;
  std::string GroupName;

  void Valid() const;
};

struct UserQueryCmd {
  paging::QueryBase Query;
  std::string Keyword;
  std::vector<std::string> Select;
  int16_t RoleID = 0;
  std::vector<SFID> IDs;
  SFID UserGroupID = 0;
  SFID ID = 0;
};

struct UserGetCmd {
  SFID ID = 0;
  std::string Name;
  std::string Email;
  SFID NotID = 0;
  std::vector<std::string> Select;
  int16_t Role = 0;

  void Valid() const;
};

struct LoginLogQueryCmd {
  paging::QueryBase Query;
  SFID UserID = 0;
};

struct LoginLogDeleteCmd {
  std::vector<SFID> IDs;
  std::vector<SFID> UserIDs;
  int16_t Role = 0;

  void Valid() const;
};

struct UserOperationLogQueryCmd {
  SFID UserID = 0;
  int16_t Category = 0;
  paging::QueryBase Query;
};

}  // namespace qv::cmd
