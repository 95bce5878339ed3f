/*
 * Describes the three billing tables: the bill per user and date, and the flow and bandwidth
 * detail rows. Each Table() builds its description once, on first call, and returns a reference to
 * that static object, so the pointers the migration list keeps stay valid. The single-column
 * indexes come from one shared helper that derives their names from table and column.
 */
#include "internal/model/pobj/bill.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

namespace {

// Bill indexes are named "i_" + table + "_" + column. The bill tables' times are not declared NOT NULL.
std::vector<data::Index> ColumnIndexes(const std::string& table, std::initializer_list<const char*> columns) {
  // For "t_bill_details" and "f_created_at" the name is "i_t_bill_details_f_created_at". The
  // longest name built here has 39 characters, below PostgreSQL's limit of 63; a longer table or
  // column name has to stay within it.
  std::vector<data::Index> out;
  for (const char* c : columns) out.push_back(Idx("i_" + table + "_" + c, {c}));
  return out;
}

}  // namespace

// The unique index on f_date and f_user_id limits a user to one bill per date. The two detail
// tables have no such index and can hold many rows for the same pair.
const data::Table& BillDetails::Table() {
  // A lambda builds the value because the unique index and the generated ones have to be joined in
  // one list before the static is initialised.
  static const data::Table t = [] {
    // This local t hides the static of the same name, which is not yet initialised while the
    // lambda runs.
    data::Table t{
        .name = "t_bill_details",
        .columns = {IdCol(), BigInt("f_date").NotNull(), BigInt("f_user_id").NotNull(),
                    Varchar("f_user_name", 64).NotNull().Default("'unknown'"), BigInt("f_consume_amount"),
                    BigInt("f_has_paid_amount"), BigInt("f_overdue_amount"), Int("f_status").NotNull(),
                    BigInt("f_created_at"), BigInt("f_updated_at"), DeletedCol()},
        .indexes = {Unique("i_t_bill_details_f_date_f_user_id", {"f_date", "f_user_id"})},
        .soft_delete = true,
        .created_at_column = "f_created_at",
        .updated_at_column = "f_updated_at",
    };
    // Runs after the initialiser because the index names are derived from t.name.
    for (auto& i : ColumnIndexes(t.name, {"f_created_at", "f_updated_at", "f_deleted_at"}))
      t.indexes.push_back(i);
    return t;
  }();
  return t;
}

const data::Table& BillDetailsFlow::Table() {
  // The table name is written twice, as .name and as the argument of ColumnIndexes; both must
  // change together or the index names no longer match the table. Text defaults carry their own
  // SQL quotes, as in 'A', numeric ones do not.
  static const data::Table t{
      .name = "t_bill_details_flow",
      .columns = {IdCol(),
                  BigInt("f_sp_id").NotNull(),
                  BigInt("f_ca_id").NotNull().Default("0"),
                  BigInt("f_date").NotNull(),
                  BigInt("f_user_id").NotNull(),
                  Varchar("f_user_name", 64).NotNull().Default("'unknown'"),
                  BigInt("f_region_id").NotNull(),
                  BigInt("f_site_id").NotNull(),
                  Varchar("f_site_domain", 128).NotNull(),
                  BigInt("f_plan_id").NotNull().Default("0"),
                  Text("f_plan_snapshot_json"),
                  Int("f_event_type").NotNull(),
                  BigInt("f_consume_from").NotNull(),
                  BigInt("f_consume_to").NotNull(),
                  Varchar("f_subdomain", 128).NotNull(),
                  Varchar("f_dns_type", 32).NotNull().Default("'A'"),
                  BigInt("f_used"),
                  BigInt("f_payable_amount"),
                  BigInt("f_deducted_amount"),
                  BigInt("f_overdue_amount"),
                  Int("f_status").NotNull().Default("0"),
                  BigInt("f_created_at"),
                  BigInt("f_updated_at"),
                  DeletedCol()},
      .indexes =
          ColumnIndexes("t_bill_details_flow", {"f_sp_id", "f_ca_id", "f_date", "f_user_id", "f_region_id",
                                                "f_site_id", "f_created_at", "f_updated_at", "f_deleted_at"}),
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

const data::Table& BillDetailsBandwidth::Table() {
  // Unlike in the flow table, f_plan_id has no default here, so an insert that leaves it out is
  // refused instead of storing 0. The amounts, f_bandwidth and f_num_days are not declared NOT
  // NULL.
  static const data::Table t{
      .name = "t_bill_details_bandwidth",
      .columns = {IdCol(),
                  BigInt("f_ca_id").NotNull().Default("0"),
                  BigInt("f_date").NotNull(),
                  BigInt("f_user_id").NotNull(),
                  Varchar("f_user_name", 64).NotNull().Default("'unknown'"),
                  BigInt("f_region_id").NotNull(),
                  BigInt("f_site_id").NotNull(),
                  Varchar("f_site_domain", 128).NotNull(),
                  BigInt("f_plan_id").NotNull(),
                  Text("f_plan_snapshot_json"),
                  Int("f_event_type").NotNull(),
                  BigInt("f_bandwidth"),
                  BigInt("f_num_days"),
                  BigInt("f_origin_amount"),
                  BigInt("f_discount_amount"),
                  BigInt("f_discount_rate"),
                  BigInt("f_payable_amount"),
                  BigInt("f_created_at"),
                  BigInt("f_updated_at"),
                  DeletedCol()},
      .indexes = ColumnIndexes("t_bill_details_bandwidth",
                               {"f_ca_id", "f_date", "f_user_id", "f_region_id", "f_site_id", "f_created_at",
                                "f_updated_at", "f_deleted_at"}),
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
