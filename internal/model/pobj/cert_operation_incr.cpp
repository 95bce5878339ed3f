/*
 * Describes the table of operation counters, in which f_is_valid marks the window now in effect.
 */
#include "internal/model/pobj/cert_operation_incr.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& CertOperationIncr::Table() {
  // The index order suits a lookup by brand, kind and key that then narrows to the valid window; a
  // search on f_is_valid alone gains little from it.
  static const data::Table t{
      .name = "t_cert_operation_incr",
      .columns = {IdCol(), Int("f_brand").Comment("品牌"), Text("f_ty").Comment("类型"),
                  Text("f_bid").Comment("id"), BigInt("f_x").Comment("次数"), CreatedCol(),
                  Bool("f_is_valid").Comment("是否是现在生效的")},
      .indexes = {Idx("it_cert_operation_incr_brand_ty_bid_is_valid",
                      {"f_brand", "f_ty", "f_bid", "f_is_valid"})},
      .soft_delete = false,
      .created_at_column = "f_created_at",
      .updated_at_column = "",
  };
  return t;
}

}  // namespace qv::pobj
