/*
 * Describes the table of certificate accounts, whose rows carry a creation time but no update or
 * deletion time.
 */
#include "internal/model/pobj/cert_account.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& CertAccount::Table() {
  // The two-column index also serves searches by brand alone, since brand comes first.
  static const data::Table t{
      .name = "t_cert_account",
      .columns = {IdCol(), CreatedCol(), Int("f_brand").Comment("品牌"), Text("f_bid").Comment("id"),
                  Text("f_user_private_key"), Text("f_registration")},
      .indexes = {Idx("i_t_cert_account_brand_bid", {"f_brand", "f_bid"})},
      .soft_delete = false,
      .created_at_column = "f_created_at",
      .updated_at_column = "",
  };
  return t;
}

}  // namespace qv::pobj
