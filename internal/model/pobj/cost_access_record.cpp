/*
 * Describes the money ledger table, indexed by customer.
 */
#include "internal/model/pobj/cost_access_record.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& CostAccessRecord::Table() {
  // Apart from the key, only the customer and the creation and update times are NOT NULL.
  // f_sort_at stands before the deletion time here, and the record lists its members in that same
  // order, because the test pairs them by position.
  static const data::Table t{
      .name = "t_cost_access_record",
      .columns = {IdCol().Comment("唯一id"), BigInt("f_user_id").NotNull().Comment("用户id"),
                  BigInt("f_amount").Comment("总金额,单位:分"), Int("f_source").Comment("来源"),
                  Int("f_source_channel").Comment("交易渠道"), Text("f_description").Comment("描述"),
                  BigInt("f_actual_amount").Comment("实际金额,单位:分"),
                  BigInt("f_surplus_balance").Comment("当前余额,单位:分"), CreatedCol(), UpdatedCol(),
                  BigInt("f_sort_at"), DeletedCol()},
      .indexes = {Idx("i_t_cost_access_record_f_user_id", {"f_user_id"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
