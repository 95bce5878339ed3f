/*
 * Describes the table of starting settings for nodes.
 */
#include "internal/model/pobj/node_default.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& NodeDefault::Table() {
  // The ratio column is f_ratio here but f_disk_ratio in t_node, so the two rows cannot be matched
  // by column name alone. The table itself does not limit the number of live rows.
  static const data::Table t{
      .name = "t_node_default",
      .columns = {IdCol(), SmallInt("f_memory_usage").NotNull(), Varchar("f_disk_path").NotNull(),
                  SmallInt("f_ratio").NotNull(), CreatedCol(), UpdatedCol(), DeletedCol()},
      .indexes = {Idx("i_node_default_deleted_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
