/*
 * Describes the table of issued certificates and their keys.
 */
#include "internal/model/pobj/cert_file.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& CertFile::Table() {
  // With no f_updated_at column, updated_at_column has to stay empty; the record test checks that.
  // Rows are reached by primary key, as no other index exists.
  static const data::Table t{
      .name = "t_cert_files",
      .columns = {IdCol(), Text("f_certificate").Comment("证书文件"), Text("f_private_key").Comment("私钥"),
                  Int("f_brand").Comment("品牌"), CreatedCol(), DeletedCol()},
      .indexes = {},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "",
  };
  return t;
}

}  // namespace qv::pobj
