/*
 * Checks, without opening a database, that records, table descriptions and the migration list
 * agree. CheckRecord walks a record's described members beside its columns, using TypeAgrees for
 * types and ExpectMemberDefault for initial values, then checks keys, times and indexes. The
 * remaining tests fix the migration order and keep index names unique across tables.
 */
#include <gtest/gtest.h>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "internal/model/pobj/all.h"

namespace qv::pobj {
namespace {

using data::ColType;

// A member type outside this list yields false, so a record using one fails until a case is added
// here.
template <class T>
bool TypeAgrees(ColType t) {
  if constexpr (std::is_same_v<T, int64_t>) return t == ColType::BigInt;
  if constexpr (std::is_same_v<T, int32_t>) return t == ColType::Int;
  if constexpr (std::is_same_v<T, int16_t>) return t == ColType::SmallInt;
  if constexpr (std::is_same_v<T, bool>) return t == ColType::Bool;
  if constexpr (std::is_same_v<T, double>) return t == ColType::Double;
  if constexpr (std::is_same_v<T, std::string>)
    return t == ColType::Varchar || t == ColType::Text || t == ColType::Decimal;
  return false;
}

// The value a default-constructed record writes must be the column's own default, so that an insert of a
// fresh record leaves the row as the database would.
template <class T>
void ExpectMemberDefault(const T& value, const data::Column& c) {
  // String defaults are SQL literals, so the quotes come off before comparing: 'unknown' has 9
  // characters, and substr(1, 7) leaves unknown.
  if constexpr (std::is_same_v<T, std::string>) {
    if (c.default_value.empty()) {
      EXPECT_EQ(value, "") << c.name;
    } else {
      // Stops before the substr below, where a one-character default would make size() - 2 wrap
      // around.
      ASSERT_GE(c.default_value.size(), 2u) << c.name;
      EXPECT_EQ(c.default_value.front(), '\'') << c.name << " default is not a quoted literal";
      EXPECT_EQ(c.default_value.back(), '\'') << c.name << " default is not a quoted literal";
      EXPECT_EQ(value, c.default_value.substr(1, c.default_value.size() - 2)) << c.name;
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    // An empty default counts as false.
    EXPECT_EQ(value, c.default_value == "true" || c.default_value == "1") << c.name;
  } else {
    // A column without a default expects 0; a default of "-1" would need a member starting at -1.
    EXPECT_EQ(std::to_string(value), c.default_value.empty() ? "0" : c.default_value) << c.name;
  }
}

template <class R>
void CheckRecord() {
  const data::Table& t = R::Table();
  SCOPED_TRACE(t.name);
  const R fresh{};
  size_t i = 0;
  // The assertion inside the lambda leaves only the lambda, so the walk goes on and each surplus
  // member is reported, with no read past the last column.
  boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>([&](auto d) {
    ASSERT_LT(i, t.columns.size()) << "member " << d.name << " has no column";
    const data::Column& c = t.columns[i++];
    using M = std::remove_cvref_t<decltype(fresh.*d.pointer)>;
    // The expected name is derived from the member: ID gives f_id and DetailsJSON gives
    // f_details_json.
    EXPECT_EQ(data::ColumnName(d.name), c.name) << "member " << d.name;
    EXPECT_TRUE(TypeAgrees<M>(c.type)) << "member " << d.name << " does not fit column " << c.name;
    ExpectMemberDefault(fresh.*d.pointer, c);
  });
  EXPECT_EQ(i, t.columns.size()) << "columns without a member";

  // The pointers stay valid because the table is a static object that is never changed.
  std::map<std::string, const data::Column*> by_name;
  for (const auto& c : t.columns)
    EXPECT_TRUE(by_name.emplace(c.name, &c).second) << "duplicate column " << c.name;
  for (const auto& c : t.columns) {
    EXPECT_EQ(c.primary_key, c.name == "f_id") << c.name;
    if (c.type != ColType::Varchar && c.type != ColType::Decimal) {
      EXPECT_EQ(c.size, 0) << c.name;
    }
  }
  // Must stop here if the key is missing, since operator[] below would insert a null pointer and
  // then follow it.
  ASSERT_TRUE(by_name.count("f_id"));
  EXPECT_EQ(by_name["f_id"]->type, ColType::BigInt);

  // Soft deletion and the ORM-filled times follow from the columns present.
  EXPECT_EQ(t.soft_delete, by_name.count("f_deleted_at") == 1);
  EXPECT_EQ(t.created_at_column, by_name.count("f_created_at") ? "f_created_at" : "");
  EXPECT_EQ(t.updated_at_column, by_name.count("f_updated_at") ? "f_updated_at" : "");
  for (const char* name : {"f_created_at", "f_updated_at", "f_deleted_at"}) {
    if (by_name.count(name)) {
      EXPECT_EQ(by_name[name]->type, ColType::BigInt) << name;
    }
  }

  for (const auto& idx : t.indexes) {
    EXPECT_FALSE(idx.columns.empty()) << idx.name;
    std::set<std::string> seen;
    for (const auto& col : idx.columns) {
      EXPECT_TRUE(by_name.count(col)) << "index " << idx.name << " names a missing column " << col;
      EXPECT_TRUE(seen.insert(col).second) << "index " << idx.name << " repeats " << col;
    }
  }
}

// Adding, removing or moving a table means editing this list as well.
TEST(Pobj, MigrationOrderIsTheFixedOrder) {
  const char* expected[] = {
      "t_user",
      "t_user_group",
      "t_login_log",
      "t_system",
      "t_node",
      "t_region",
      "t_site",
      "t_announcement",
      "t_version",
      "t_assigned_domain",
      "t_cache_rule",
      "t_dns_record_link",
      "t_dns_record_origin",
      "t_help",
      "t_node_default",
      "t_user_operation_log",
      "t_plan",
      "t_bill_details_flow",
      "t_bill_details_bandwidth",
      "t_bill_details",
      "t_cost_access_record",
      "t_recharge_rebate",
      "t_site_plan",
      "t_news",
      "t_announcement_bullet",
      "t_cert_obtain_metadata",
      "t_cert_files",
      "t_cert_operation_incr",
      "t_cert_account",
      "t_wallet",
      "t_recharge_record",
      "t_site_transform_rule",
      "t_site_cert",
      "t_compress_rule",
      "t_site_page_rule",
      "t_send_outbox",
  };
  const auto& order = MigrationOrder();
  // A length mismatch ends the test before the loop can index past the expected names.
  ASSERT_EQ(order.size(), std::size(expected));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i]->name, expected[i]) << "position " << i + 1;
}

TEST(Pobj, RecordsMatchTheirTables) {
  // mp_identity wraps each record type, so the loop creates an empty tag instead of a record.
  boost::mp11::mp_for_each<boost::mp11::mp_transform<boost::mp11::mp_identity, MigrationRecords>>(
      [](auto r) { CheckRecord<typename decltype(r)::type>(); });
}

// PostgreSQL and SQLite keep index names per database, beside the table names; PostgreSQL cuts names after
// 63 bytes, after which the migrator would no longer find an index by its name.
TEST(Pobj, IndexNamesAreUniqueInTheDatabase) {
  std::set<std::string> tables;
  // All table names are gathered first, so an index is also caught when it clashes with a table
  // later in the order.
  for (const auto* t : MigrationOrder()) tables.insert(t->name);
  std::map<std::string, std::string> owner;
  for (const auto* t : MigrationOrder()) {
    for (const auto& idx : t->indexes) {
      EXPECT_FALSE(idx.name.empty()) << t->name;
      EXPECT_LE(idx.name.size(), 63u) << idx.name;
      EXPECT_FALSE(tables.count(idx.name)) << idx.name << " is also a table name";
      // On a duplicate, emplace keeps the first entry and returns it, which lets the message name
      // both tables.
      auto [it, fresh] = owner.emplace(idx.name, t->name);
      EXPECT_TRUE(fresh) << idx.name << " on " << t->name << " and " << it->second;
    }
  }
}

}  // namespace
}  // namespace qv::pobj
