/*
 * Carries rows of the account table and its two logs as plain records. The logs point to an
 * account by numeric id and hold no object reference, so a reader has to load the user separately.
 */
#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// An account of either role.
struct User {
  int64_t ID = 0;
  std::string Name;
  std::string Password;
  int16_t Status = 1;
  // The column has no default, so 0 here just means not yet assigned; set a role before inserting.
  int16_t Role = 0;
  std::string Email;
  int64_t UserGroupID = 0;
  // The name is stored beside UserGroupID, so renaming the group's own row does not by itself
  // change this text.
  std::string UserGroupName;
  std::string IPRegister;
  std::string IPLoginLocal;
  std::string IPLogin;
  int64_t LoginLastAt = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
// Each record's list must name its new fields too, since description-based code sees only what is
// listed.
BOOST_DESCRIBE_STRUCT(User, (),
                      (ID, Name, Password, Status, Role, Email, UserGroupID, UserGroupName, IPRegister,
                       IPLoginLocal, IPLogin, LoginLastAt, CreatedAt, UpdatedAt, DeletedAt))

// One row per successful login.
struct LoginLog {
  int64_t ID = 0;
  std::string IPLocal;
  std::string IP;
  std::string Device;
  std::string Os;
  std::string Browser;
  int64_t UserID = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(LoginLog, (),
                      (ID, IPLocal, IP, Device, Os, Browser, UserID, CreatedAt, UpdatedAt, DeletedAt))

// One row per recorded account operation.
struct UserOperationLog {
  int64_t ID = 0;
  int64_t UserID = 0;
  int16_t Category = 0;
  // A second account id, kept apart from UserID; the table's index covers UserID alone.
  int64_t OperationUserID = 0;
  std::string Describe;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(UserOperationLog, (),
                      (ID, UserID, Category, OperationUserID, Describe, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
