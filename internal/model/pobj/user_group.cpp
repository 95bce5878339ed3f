/*
 * Describes t_user_group, built once on the first Table() call.
 */
#include "internal/model/pobj/user_group.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& UserGroup::Table() {
  // The unique index covers names, not f_default, so the database accepts two default groups. An
  // omitted f_default becomes 2, which leaves a new group as not the default.
  static const data::Table t{
      .name = "t_user_group",
      .columns = {IdCol(), Varchar("f_name", 30).NotNull(), Varchar("f_describe", 1024),
                  BigInt("f_user_num").Default("0"), SmallInt("f_default").Default("2"), CreatedCol(),
                  UpdatedCol(), DeletedCol()},
      // A deleted group frees its name.
      .indexes = {Unique("t_user_group_f_name_f_deleted_at_key", {"f_name", "f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
