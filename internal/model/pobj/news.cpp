/*
 * Describes the table of customer notices.
 */
#include "internal/model/pobj/news.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& News::Table() {
  // The index starts with the customer and then the deletion time, which suits listing one
  // customer's live notices. f_sort_at comes last, after the deletion time, as in the record.
  static const data::Table t{
      .name = "t_news",
      .columns = {IdCol(), BigInt("f_user_id").NotNull(), Text("f_content").NotNull(),
                  SmallInt("f_type").NotNull(), SmallInt("f_send_email"), CreatedCol(), UpdatedCol(),
                  DeletedCol(), BigInt("f_sort_at")},
      .indexes = {Idx("i_t_news_f_user_id_f_deleted_at", {"f_user_id", "f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
