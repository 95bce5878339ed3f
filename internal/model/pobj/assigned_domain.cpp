#include "internal/model/pobj/assigned_domain.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& AssignedDomain::Table() {
  // f_domain is unique among live rows by the aggregate's check, not by an index.
  static const data::Table t{
      .name = "t_assigned_domain",
      .columns = {IdCol(), Varchar("f_domain", 20).NotNull(), CreatedCol(), UpdatedCol(), DeletedCol()},
      .indexes = {Idx("i_assigned_domain", {"f_domain"}),
                  Idx("i_assigned_domain_deleted_at", {"f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
