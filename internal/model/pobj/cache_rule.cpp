/*
 * Describes the cache rule table once and hands out the same description to every caller.
 */
#include "internal/model/pobj/cache_rule.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& CacheRule::Table() {
  // The name index is not unique, so the database accepts two rules with one name. Only the
  // description and deletion time may be NULL.
  static const data::Table t{
      .name = "t_cache_rule",
      .columns = {IdCol(), Varchar("f_name").NotNull(), Varchar("f_description"),
                  Text("f_suffix_type").NotNull(), CreatedCol(), UpdatedCol(), DeletedCol()},
      .indexes = {Idx("i_cache_rule_name", {"f_name"}), Idx("i_cache_rule_delete_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
