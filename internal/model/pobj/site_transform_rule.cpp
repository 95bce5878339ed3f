/*
 * Describes t_site_transform_rule, built on the first Table() call and shared by later ones.
 */
#include "internal/model/pobj/site_transform_rule.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& SiteTransFormRule::Table() {
  // f_rule_type selects what the rule rewrites: 1 request headers, 2 response headers, 3 the URL.
  // An omitted type therefore means a request header rule. f_name, f_match_url, f_rule and
  // f_match_list are NOT NULL without a default, so each insert must supply them. A disabled rule
  // has status -1, not 0.
  static const data::Table t{
      .name = "t_site_transform_rule",
      .columns = {IdCol(), BigInt("f_site_id").NotNull().Comment("站点id"),
                  Varchar("f_name", 20).NotNull().Comment("规则名称"),
                  SmallInt("f_status").NotNull().Default("1").Comment("状态 1 打开 -1 关闭"),
                  BigInt("f_priority").NotNull().Default("1").Comment("优先级"),
                  Varchar("f_match_url").NotNull().Comment("匹配规则"),
                  Varchar("f_rule").NotNull().Comment("规则"),
                  SmallInt("f_rule_type").NotNull().Default("1").Comment("规则类型 1 请求头 2 响应头 3 url"),
                  Varchar("f_match_list").NotNull().Comment("回显"), CreatedCol().Comment("创建时间"),
                  UpdatedCol().Comment("更新时间"), DeletedCol().Comment("删除时间")},
      // i_site_deleted_at already names the index of t_site.
      .indexes = {Idx("i_site_site_id", {"f_site_id"}),
                  Idx("i_site_transform_rule_deleted_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
