/*
 * Describes t_site_plan, where a site can have many rows and flags tell which of them counts.
 * Table() builds the description once and returns the same object each time. No index is unique,
 * so the database accepts several current rows for one site, and code that adds a binding has to
 * retire the earlier one itself.
 */
#include "internal/model/pobj/site_plan.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& SitePlan::Table() {
  // The flags don't share one convention: f_is_current and f_is_renew use 1 and -1, while
  // f_is_abandoned uses 1 and a default of 0. Compare them with 1, since -1 counts as true in C++.
  // A row inserted without f_is_current becomes current. Columns that matter only to bandwidth
  // plans, such as f_num_days, stay at 0 for other plans when left out.
  static const data::Table t{
      .name = "t_site_plan",
      .columns =
          {IdCol().Comment("唯一id"),
           BigInt("f_site_id").NotNull().Comment("站点id"),
           BigInt("f_plan_id").NotNull().Default("0").Comment("套餐id"),
           Int("f_plan_type").NotNull().Default("0").Comment("套餐类型"),
           BigInt("f_bill_id").NotNull().Default("0").Comment("账单id,仅限带宽套餐"),
           Text("f_plan_snapshot_json").Comment("套餐信息快照"),
           Int("f_is_current").NotNull().Default("1").Comment("是否正在使用,1：是，-1：否"),
           Int("f_is_renew").NotNull().Default("-1").Comment("是否续包，仅对带宽套餐有效，1：是，-1：否"),
           Int("f_is_abandoned").NotNull().Default("0").Comment("是否已废弃，仅限带宽套餐，1：已废弃"),
           BigInt("f_num_days").NotNull().Default("0").Comment("购买的天数，仅对带宽套餐有效"),
           BigInt("f_bandwidth").NotNull().Default("0").Comment("购买的带宽上限，仅对带宽套餐有效"),
           BigInt("f_num_plans").NotNull().Default("0").Comment("购买的基础套餐数量，仅对带宽套餐有效"),
           BigInt("f_expire_at").NotNull().Default("0").Comment("过期时间"),
           Int("f_status").NotNull().Default("0").Comment("状态"),
           BigInt("f_last_billing_at").NotNull().Default("0").Comment("上次计费时间"),
           Int("f_enable_custom_bandwidth_limit").NotNull().Default("-1").Comment("自定义带宽限制开关"),
           BigInt("f_custom_bandwidth_limit").NotNull().Default("0").Comment("自定义带宽限制"),
           BigInt("f_operated_by").NotNull().Default("1").Comment("创建者，1：用户，2：管理员，3：系统"),
           CreatedCol().Comment("创建时间"),
           UpdatedCol().Comment("修改时间"),
           DeletedCol().Comment("删除时间")},
      .indexes = {Idx("i_t_site_plan_f_site_id", {"f_site_id"}),
                  Idx("i_t_site_plan_f_plan_id", {"f_plan_id"}),
                  Idx("i_t_site_plan_f_created_at", {"f_created_at"}),
                  Idx("i_t_site_plan_f_updated_at", {"f_updated_at"}),
                  Idx("i_t_site_plan_f_deleted_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
