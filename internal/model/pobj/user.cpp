/*
 * Describes the account table and the two log tables that refer to accounts by f_user_id. Each
 * Table() builds its own description on the first call and returns that object afterwards. The
 * indexes pair their lookup columns with f_deleted_at, so a search for live rows can use both
 * parts.
 */
#include "internal/model/pobj/user.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& User::Table() {
  // A name is unique per role, not overall: live rows (ann, 1, 0) and (ann, 2, 0) can coexist, a
  // second (ann, 1, 0) is refused, and a deleted row with a nonzero f_deleted_at does not block
  // the name. This needs live rows to share one non-NULL value there. The e-mail index is not
  // unique, so duplicates pass the database.
  static const data::Table t{
      .name = "t_user",
      .columns = {IdCol(), Text("f_name").NotNull(), Text("f_password").NotNull(),
                  SmallInt("f_status").NotNull().Default("1"), SmallInt("f_role").NotNull(), Text("f_email"),
                  BigInt("f_user_group_id"), Text("f_user_group_name"), Text("f_ip_register").NotNull(),
                  Text("f_ip_login_local").NotNull(), Text("f_ip_login").NotNull(),
                  BigInt("f_login_last_at").NotNull(), CreatedCol(), UpdatedCol(), DeletedCol()},
      .indexes = {Unique("i_t_user_f_name_f_role_f_deleted_at", {"f_name", "f_role", "f_deleted_at"}),
                  Idx("i_t_user_f_role_f_deleted_at", {"f_role", "f_deleted_at"}),
                  Idx("i_t_user_f_email_f_deleted_at", {"f_email", "f_deleted_at"}),
                  Idx("i_t_user_f_user_group_id_f_deleted_at", {"f_user_group_id", "f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

const data::Table& LoginLog::Table() {
  // The text columns have length limits and refuse NULL, so a device, system or browser that could
  // not be determined still needs some text.
  static const data::Table t{
      .name = "t_login_log",
      .columns = {IdCol(), Varchar("f_ip_local", 30).NotNull(), Varchar("f_ip", 128).NotNull(),
                  Varchar("f_device", 60).NotNull(), Varchar("f_os", 60).NotNull(),
                  Varchar("f_browser", 30).NotNull(), BigInt("f_user_id").NotNull(), CreatedCol(),
                  UpdatedCol(), DeletedCol()},
      .indexes = {Idx("i_t_login_log_f_user_id_f_deleted_at", {"f_user_id", "f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

const data::Table& UserOperationLog::Table() {
  // Only f_user_id is indexed, so a search by f_operation_user_id gets no help from this index.
  static const data::Table t{
      .name = "t_user_operation_log",
      .columns = {IdCol(), BigInt("f_user_id").NotNull(), SmallInt("f_category").NotNull(),
                  BigInt("f_operation_user_id").NotNull(), Text("f_describe").NotNull(), CreatedCol(),
                  UpdatedCol(), DeletedCol()},
      .indexes = {Idx("i_t_user_operation_log_f_user_id_f_deleted_at", {"f_user_id", "f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
