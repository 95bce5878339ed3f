/*
 * Describes the edge node table, with network addresses, sync flag and cache settings in one row
 * per node.
 */
#include "internal/model/pobj/node.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

// A caller that inserts rows directly gets no uniqueness error from the database, only NOT NULL
// checks, and an empty string passes those. The region index serves listing the nodes of one
// region.
const data::Table& Node::Table() {
  // No unique index: name and address uniqueness are checked by the node operations.
  static const data::Table t{
      .name = "t_node",
      .columns = {IdCol(), BigInt("f_region_id").NotNull(), Varchar("f_name").NotNull(),
                  Varchar("f_public_ip").NotNull(), Varchar("f_private_ip").NotNull(),
                  SmallInt("f_is_auto_sync").NotNull(), SmallInt("f_memory_usage").NotNull(),
                  Varchar("f_disk_path").NotNull(), SmallInt("f_disk_ratio").NotNull(), CreatedCol(),
                  UpdatedCol(), DeletedCol()},
      .indexes = {Idx("i_t_node_region_id", {"f_region_id"}), Idx("i_t_node_name", {"f_name"}),
                  Idx("i_t_node_deleted_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
