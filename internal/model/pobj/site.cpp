/*
 * Gives the data layer one shared description of t_site, built on the first Table() call and
 * reused by later ones. The column defaults fill in for inserts that omit a column, while the
 * initializers in Site fill in for records made in C++, so a change to one side has to be made on
 * the other.
 */
#include "internal/model/pobj/site.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& Site::Table() {
  // Default() receives SQL text, which is why the JSON default carries its own quotes and a number
  // such as 2 does not. Of the JSON settings columns only f_ssl_config refuses NULL. Two indexes
  // cover f_domain: with one deleted and one live site for a domain, i_site_domain has an entry
  // for both, while the unique i_site_live_domain counts just the live one.
  static const data::Table t{
      .name = "t_site",
      .columns = {IdCol(),
                  BigInt("f_user_id").NotNull().Comment("用户id"),
                  BigInt("f_region_id").NotNull().Comment("区域id"),
                  BigInt("f_assigned_domain_id").NotNull().Comment("分配域名id"),
                  Varchar("f_assigned_domain_cname").NotNull().Comment("分配域名cname"),
                  Varchar("f_domain").NotNull().Comment("站点域名"),
                  Text("f_protocol_port").Default("'{}'").Comment("协议端口配置"),
                  Text("f_waf").Default("'{}'").Comment("防火墙规则"),
                  Varchar("f_anti_stealing_link").Default("'{}'").Comment("防盗链"),
                  Varchar("f_speed_optimization").Default("'{}'").Comment("速度优化"),
                  Varchar("f_cache").Default("'{}'").Comment("缓存配置"),
                  Varchar("f_managed_rule").Default("'{}'").Comment("托管规则"),
                  Varchar("f_custom_page").Default("'{}'").Comment("自定义页面"),
                  Varchar("f_network_config").Default("'{}'").Comment("网络配置"),
                  Varchar("f_security_setting").Default("'{}'").Comment("安全性配置"),
                  Varchar("f_ssl_config").NotNull().Default("'{}'").Comment("ssl配置"),
                  BigInt("f_version").NotNull().Default("0").Comment("修改记录版本号"),
                  SmallInt("f_is_down")
                      .NotNull()
                      .Default("2")
                      .Comment("是否下线（暂停停服） 1暂停服务  2 在线 正常服务"),
                  CreatedCol().Comment("创建时间"),
                  UpdatedCol().Comment("更新时间"),
                  DeletedCol().Comment("删除时间")},
      // One live site per domain, enforced by the database; a soft-deleted site frees its domain.
      .indexes = {Idx("i_site_user_id", {"f_user_id"}), Idx("i_site_region_id", {"f_region_id"}),
                  Idx("i_site_assigned_domain_id", {"f_assigned_domain_id"}),
                  Idx("i_site_domain", {"f_domain"}), Idx("i_site_deleted_at", {"f_deleted_at"}),
                  data::Index{.name = "i_site_live_domain", .columns = {"f_domain"}, .unique = true, .live_only = true}},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
