/*
 * Describes t_site_page_rule, built on the first Table() call and shared by later ones.
 */
#include "internal/model/pobj/site_page_rule.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& SitePageRule::Table() {
  // A switched-off rule has status -1, not 0, so a plain truth test would take it for on.
  // Priorities are not unique: two rules of a site may both keep the default 1. f_url and f_rule
  // have no default, so an insert must supply them.
  static const data::Table t{
      .name = "t_site_page_rule",
      .columns = {IdCol(), BigInt("f_site_id").NotNull().Comment("站点id"),
                  SmallInt("f_status").NotNull().Default("1").Comment("状态 1 打开 -1 关闭"),
                  BigInt("f_priority").NotNull().Default("1").Comment("优先级"),
                  Varchar("f_url", 255).NotNull().Comment("URL"), Varchar("f_rule").NotNull().Comment("规则"),
                  CreatedCol().Comment("创建时间"), UpdatedCol().Comment("更新时间"),
                  DeletedCol().Comment("删除时间")},
      // Qualified by table: index names are per database on PostgreSQL and SQLite.
      .indexes = {Idx("i_site_page_rule_site_id", {"f_site_id"}),
                  Idx("i_site_page_rule_deleted_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
