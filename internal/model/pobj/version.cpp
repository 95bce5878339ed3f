/*
 * Describes t_version, built once on the first Table() call.
 */
#include "internal/model/pobj/version.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& Version::Table() {
  // f_version is unique by the package checks, not by an index.
  static const data::Table t{
      .name = "t_version",
      .columns = {IdCol(), Varchar("f_version").NotNull(), Varchar("f_node_version"),
                  Varchar("f_file_dir").NotNull(), Varchar("f_file_name").NotNull(),
                  BigInt("f_file_size").NotNull(), SmallInt("f_newest").NotNull(), CreatedCol(), UpdatedCol(),
                  DeletedCol()},
      .indexes = {},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
