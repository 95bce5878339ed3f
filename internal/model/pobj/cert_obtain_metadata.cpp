/*
 * Describes the table that tracks issuing and expiry per domain, with single-column indexes for
 * filtering by state, brand, algorithm or time.
 */
#include "internal/model/pobj/cert_obtain_metadata.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& CertObtainMetadata::Table() {
  // The unique pair works only if live rows store 0, not NULL, in f_deleted_at, because unique
  // indexes treat NULLs as distinct by default. With 0, a second live row for example.com is
  // refused, while one deleted at 1700000000 can stand beside a new live one. The column itself
  // permits NULL, so the record's initial 0 matters.
  static const data::Table t{
      .name = "t_cert_obtain_metadata",
      .columns = {IdCol(), Text("f_domain").Comment("域名名称"), Int("f_brand").Comment("品牌"),
                  Int("f_algorithm").Comment("算法"), Bool("f_auto_obtain").Comment("自动续签"),
                  Int("f_cert_state").Comment("证书状态"), Int("f_obtain_state").Comment("续签状态"),
                  BigInt("f_obtain_at").Comment("申请时间"), BigInt("f_expires_at").Comment("到期时间"),
                  BigInt("f_cert_file_id"), CreatedCol(), UpdatedCol(), DeletedCol()},
      // A deleted domain frees its place in the unique index.
      .indexes = {Unique("i_t_cert_obtain_metadata_domain", {"f_domain", "f_deleted_at"}),
                  Idx("i_t_cert_obtain_metadata_brand", {"f_brand"}),
                  Idx("i_t_cert_obtain_metadata_algorithm", {"f_algorithm"}),
                  Idx("i_t_cert_obtain_metadata_auto_obtain", {"f_auto_obtain"}),
                  Idx("i_t_cert_obtain_metadata_cert_state", {"f_cert_state"}),
                  Idx("i_t_cert_obtain_metadata_obtain_state", {"f_obtain_state"}),
                  Idx("i_t_cert_obtain_metadata_obtain_at", {"f_obtain_at"}),
                  Idx("i_t_cert_obtain_metadata_expires_at", {"f_expires_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
