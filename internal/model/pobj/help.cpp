#include "internal/model/pobj/help.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& Help::Table() {
  // Title and label are unique by the article checks, not by an index.
  static const data::Table t{
      .name = "t_help",
      .columns = {IdCol(), Varchar("f_title").NotNull(), Int("f_priority").NotNull(),
                  Varchar("f_label").NotNull(), Text("f_content").NotNull(), CreatedCol(), UpdatedCol(),
                  DeletedCol()},
      .indexes = {},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
