/*
 * Describes the table behind SendOutbox: its columns, an index on the site and the creation stamp.
 * The description is built on the first call and then shared by reference.
 */
#include "internal/data/db/send_outbox.h"

#include <string>
#include <utility>

namespace qv::data {

namespace {
Column Col(std::string name, ColType type, bool not_null, bool primary_key = false, std::string default_value = "") {
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.not_null = not_null;
  c.primary_key = primary_key;
  c.default_value = std::move(default_value);
  return c;
}
}  // namespace

// The columns stand in the order of the struct's described members, so a new member needs its
// column at the same position.
const data::Table& SendOutbox::Table() {
  static const data::Table t{
      .name = "t_send_outbox",
      .columns = {Col("f_id", ColType::BigInt, true, true), Col("f_kind", ColType::Int, true),
                  Col("f_site_id", ColType::BigInt, true), Col("f_region_id", ColType::BigInt, true),
                  Col("f_body", ColType::Text, true), Col("f_created_at", ColType::BigInt, true),
                  Col("f_version", ColType::BigInt, true, false, "0")},
      .indexes = {{.name = "idx_send_outbox_site", .columns = {"f_site_id"}}},
      .soft_delete = false,
      .created_at_column = "f_created_at",
      .updated_at_column = "",
  };
  return t;
}

}  // namespace qv::data
