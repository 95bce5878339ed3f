/*
 * Describes t_send_outbox, whose rows carry a creation time but no update or deletion time, so a
 * row can't be marked as deleted and kept.
 */
#include "internal/model/pobj/send_outbox.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& SendOutbox::Table() {
  static const data::Table t{
      .name = "t_send_outbox",
      .columns = {IdCol(), Int("f_kind").NotNull(), BigInt("f_site_id").NotNull(), BigInt("f_region_id").NotNull(),
                  Text("f_body").NotNull(), CreatedCol()},
      .indexes = {},
      .soft_delete = false,
      .created_at_column = "f_created_at",
      .updated_at_column = "",
  };
  return t;
}

}  // namespace qv::pobj
