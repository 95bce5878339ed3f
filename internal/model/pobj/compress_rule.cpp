/*
 * Describes the compression rule table, where a rule must have a value in each column but the
 * deletion time.
 */
#include "internal/model/pobj/compress_rule.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& CompressRule::Table() {
  // The size bounds are 64-bit while the level is 32-bit, matching the record's member types.
  // Nothing in the table itself requires the minimum to lie below the maximum.
  static const data::Table t{
      .name = "t_compress_rule",
      .columns = {IdCol(), Varchar("f_name").NotNull(), Varchar("f_compress_type").NotNull(),
                  Int("f_compress_level").NotNull(), BigInt("f_compress_size_min").NotNull(),
                  BigInt("f_compress_size_max").NotNull(), CreatedCol(), UpdatedCol(), DeletedCol()},
      .indexes = {Idx("i_compress_rule_name", {"f_name"}),
                  Idx("i_compress_rule_deleted_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
