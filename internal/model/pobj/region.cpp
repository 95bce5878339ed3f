/*
 * Describes t_region for the data layer: Table() builds the description on its first call and
 * returns the same object afterwards. The index on f_is_default is not unique, so keeping a single
 * default region is up to the code that writes rows.
 */
#include "internal/model/pobj/region.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& Region::Table() {
  static const data::Table t{
      .name = "t_region",
      .columns = {IdCol(), Varchar("f_name", 20).NotNull(), Varchar("f_domain", 61).NotNull(),
                  Varchar("f_cname"), Int("f_timeout").NotNull(), SmallInt("f_is_default").NotNull(),
                  CreatedCol(), UpdatedCol(), DeletedCol()},
      .indexes = {Idx("i_t_region_name", {"f_name"}), Idx("i_region_cname", {"f_cname"}),
                  Idx("i_region_default", {"f_is_default"}), Idx("i_region_deleted_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
