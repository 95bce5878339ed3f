/*
 * Describes two DNS tables: the platform's own link records and the zone records of customer
 * sites. Both use soft deletion and creation and update times, but they differ in the width of the
 * TTL and in their indexes.
 */
#include "internal/model/pobj/dns_record.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& DNSRecordLink::Table() {
  // The TTL is a 16-bit column here, so values above 32767 do not fit; the origin table has a
  // 32-bit one.
  static const data::Table t{
      .name = "t_dns_record_link",
      .columns = {IdCol(), Varchar("f_type").NotNull().Comment("解析类型 A CNAME"),
                  Varchar("f_name").NotNull().Comment("解析名"),
                  Varchar("f_domain").NotNull().Comment("域名"),
                  Varchar("f_content").NotNull().Comment("解析结果"),
                  SmallInt("f_ttl").NotNull().Comment("ttl"), CreatedCol().Comment("创建时间"),
                  UpdatedCol().Comment("更新时间"), DeletedCol().Comment("删除时间")},
      // The name lists domain before name; the key order is type, name, domain.
      .indexes = {Idx("i_t_dns_record_link_f_domain_f_name_f_type", {"f_type", "f_name", "f_domain"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

const data::Table& DNSRecordOrigin::Table() {
  // f_is_proxy is a number, not a boolean: its comment defines 1 as on and 2 as off, so a test for
  // non-zero would read 2 as on. No index is unique, so a site can hold several records of one
  // type and name.
  static const data::Table t{
      .name = "t_dns_record_origin",
      .columns = {IdCol(), BigInt("f_site_id").NotNull().Comment("站点id"),
                  Varchar("f_type").NotNull().Comment("解析类型 A AAA CNAME ...."),
                  Varchar("f_name").NotNull().Comment("解析名"),
                  Varchar("f_content").NotNull().Comment("记录值"),
                  Int("f_ttl").NotNull().Comment("ttl生效时间"),
                  SmallInt("f_is_proxy").NotNull().Comment("是否开启代理 1是 2否"),
                  Int("f_priority").NotNull().Comment("mx 优先级"), CreatedCol().Comment("创建时间"),
                  UpdatedCol().Comment("更新时间"), DeletedCol().Comment("删除时间")},
      .indexes = {Idx("i_dns_record_origin_type", {"f_type"}), Idx("i_dns_record_origin_name", {"f_name"}),
                  Idx("i_dns_record_origin_deleted_at", {"f_deleted_at"}),
                  Idx("i_dns_record_origin_site_id_type", {"f_site_id", "f_type"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
