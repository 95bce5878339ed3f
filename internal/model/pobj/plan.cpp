/*
 * Describes the plan catalogue table, whose kind-specific settings sit in one JSON text column
 * while type and region stay separate columns.
 */
#include "internal/model/pobj/plan.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& Plan::Table() {
  // The region default is the SQL literal "0", which must equal the record's initial RegionID when
  // printed as text. A name is limited to 64 characters, and PostgreSQL refuses a longer one.
  static const data::Table t{
      .name = "t_plan",
      .columns = {IdCol().Comment("唯一id"), Varchar("f_name", 64).NotNull().Comment("套餐名称"),
                  Int("f_type").NotNull().Comment("套餐类型，1：流量，2：带宽，3：免费"),
                  BigInt("f_region_id").NotNull().Default("0").Comment("区域id"),
                  Text("f_details_json").NotNull().Comment("套餐配置，json字符串"),
                  BigInt("f_limit_file_size").Comment("文件体积限制"),
                  BigInt("f_limit_cache_ttl").Comment("缓存时间"), CreatedCol().Comment("创建时间"),
                  UpdatedCol().Comment("修改时间"), DeletedCol().Comment("删除时间")},
      .indexes = {Idx("i_t_plan_f_region_id", {"f_region_id"}),
                  Idx("i_t_plan_f_created_at", {"f_created_at"}),
                  Idx("i_t_plan_f_updated_at", {"f_updated_at"}),
                  Idx("i_t_plan_f_deleted_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
