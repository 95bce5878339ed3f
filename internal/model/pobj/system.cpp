#include "internal/model/pobj/system.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& System::Table() {
  // No unique index on f_key: the store keeps one row per key itself.
  static const data::Table t{
      .name = "t_system",
      .columns = {IdCol(), Varchar("f_key", 50).NotNull(), Varchar("f_value", 512).NotNull(), CreatedCol(),
                  UpdatedCol(), DeletedCol()},
      .indexes = {},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
