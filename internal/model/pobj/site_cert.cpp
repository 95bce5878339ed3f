/*
 * Describes t_site_cert, built once on the first Table() call, and puts the limit on edge
 * certificates into a partial unique index.
 */
#include "internal/model/pobj/site_cert.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& SiteCert::Table() {
  // live_where narrows the unique index to type 1. If site 7 has a live type 1 row, a second one
  // is refused, while several live type 2 rows are accepted. An insert that omits f_cert_type gets
  // 1 and so falls under the same limit.
  static const data::Table t{
      .name = "t_site_cert",
      .columns = {IdCol(), BigInt("f_site_id").NotNull(), SmallInt("f_cert_type").NotNull().Default("1"),
                  SmallInt("f_source").NotNull().Default("1"), SmallInt("f_status").NotNull().Default("1"),
                  Varchar("f_domain"), Varchar("f_certificate"), Varchar("f_private_key"), Varchar("f_brand"),
                  BigInt("f_expire_at"), Int("f_valid_day").Default("0"), CreatedCol(), UpdatedCol(),
                  DeletedCol()},
      // One live edge certificate per site, enforced by the database.
      .indexes = {Idx("i_site_cert_site_id", {"f_site_id"}), Idx("i_site_cert_deleted_at", {"f_deleted_at"}),
                  data::Index{.name = "i_site_cert_live_edge",
                              .columns = {"f_site_id"},
                              .unique = true,
                              .live_only = true,
                              .live_where = "f_cert_type = 1"}},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
