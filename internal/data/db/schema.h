#pragma once
// Table descriptions: one per persistent record, consumed by the migrator (create missing tables,
// columns and indexes per dialect; never drop or alter) and by the generic record mapping.
//
// A persistent record is a struct described with BOOST_DESCRIBE_STRUCT whose members, in order,
// are the table's columns: member `UserName` <-> column "f_user_name" (ColumnName below).
// Member types: int64_t (bigint, SFID), int32_t, int16_t, bool, double, std::string.
// Each record type R provides `static const qv::data::Table& Table();` describing the same columns.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::data {

enum class ColType {
  BigInt,    // int64_t
  Int,       // int32_t
  SmallInt,  // int16_t
  Bool,      // bool
  Double,    // double
  Decimal,   // std::string holding the decimal text; size = precision, scale below
  Varchar,   // std::string, size = length in characters
  Text,      // std::string, unbounded
};

struct Column {
  std::string name;           // "f_..."
  ColType type = ColType::BigInt;
  int size = 0;               // varchar length / decimal precision
  int scale = 0;              // decimal scale
  std::string default_value;  // SQL literal as written in DDL ("0", "''", "1"); empty: none
  bool primary_key = false;
  bool not_null = false;
  std::string comment;
};

struct Index {
  std::string name;  // unique per database on every engine
  std::vector<std::string> columns;
  bool unique = false;
  // Unique among the live rows only (f_deleted_at = 0) of a soft-deleted table: a partial index
  // on SQLite and PostgreSQL; on MySQL, which has none, an index over stored generated columns
  // (LiveColumn) that hold the column while the row is live and NULL once it is deleted. Added to
  // an existing table whose live rows already break it, it is left out with an error in the log.
  bool live_only = false;
  // A live-only index over part of the live rows: a further condition of our own text
  // ("f_cert_type = 1").
  std::string live_where;
};

// The generated column standing for `column` in a live-only index on MySQL.
std::string LiveColumn(std::string_view column);

struct Table {
  std::string name;  // "t_..."
  std::vector<Column> columns;
  std::vector<Index> indexes;
  // Has "f_deleted_at": live rows carry 0 and every query adds "f_deleted_at = 0" unless unscoped.
  bool soft_delete = false;
  // Column names filled with Unix seconds on insert ("f_created_at") and insert/update ("f_updated_at").
  std::string created_at_column;
  std::string updated_at_column;
};

// "UserName" -> "f_user_name", "ID" -> "f_id", "IPLocal" -> "f_ip_local", "SiteID" -> "f_site_id".
std::string ColumnName(std::string_view member);
// The same without the "f_" prefix.
std::string SnakeCase(std::string_view member);

}  // namespace qv::data
