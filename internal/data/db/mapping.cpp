// SQL of the record mapping, built only from the columns of Table descriptions.
#include <stdexcept>

#include "pkg/paging/errors.h"
#include "internal/data/db/data.h"

namespace qv::data {

namespace detail {

// Pairs record members with table columns by position, so a missing, extra or reordered member
// throws logic_error here rather than reading or writing the wrong column later. The result keeps
// a pointer to the table, which must outlive it. An index left negative means the table has no
// such column.
RecordInfo MakeRecordInfo(const Table& table, const std::vector<std::string>& member_names, std::vector<Kind> kinds) {
  if (member_names.size() != table.columns.size())
    throw std::logic_error("record of " + table.name + " has " + std::to_string(member_names.size()) +
                           " members for " + std::to_string(table.columns.size()) + " columns");
  RecordInfo info;
  info.table = &table;
  info.kinds = std::move(kinds);
  for (size_t i = 0; i < member_names.size(); ++i) {
    const std::string& col = table.columns[i].name;
    if (ColumnName(member_names[i]) != col)
      throw std::logic_error("record of " + table.name + ": member " + member_names[i] + " is not column " + col);
    int idx = static_cast<int>(i);
    // With a composite key the first primary key column becomes the id; later ones are ignored.
    if (table.columns[i].primary_key && info.id < 0) info.id = idx;
    if (!table.created_at_column.empty() && col == table.created_at_column) info.created = idx;
    if (!table.updated_at_column.empty() && col == table.updated_at_column) info.updated = idx;
    if (table.soft_delete && col == "f_deleted_at") info.deleted = idx;
  }
  // No column is marked as primary key: fall back to one named f_id.
  if (info.id < 0)
    for (size_t i = 0; i < table.columns.size(); ++i)
      if (table.columns[i].name == "f_id") info.id = static_cast<int>(i);
  if (info.id < 0) throw std::logic_error("record of " + table.name + " has no primary key");
  // From here on, info.deleted >= 0 alone tells the SQL builders that a table is soft-deleted.
  if (table.soft_delete && info.deleted < 0) throw std::logic_error(table.name + " has no f_deleted_at column");
  return info;
}

}  // namespace detail

namespace {

// An exact match wins; otherwise a name without the prefix is tried with it, so "name" finds
// f_name. Returns -1 when neither exists.
int FindColumn(const Table& t, std::string_view name) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].name == name) return static_cast<int>(i);
  if (name.substr(0, 2) != "f_") {
    std::string prefixed = "f_" + std::string(name);
    for (size_t i = 0; i < t.columns.size(); ++i)
      if (t.columns[i].name == prefixed) return static_cast<int>(i);
  }
  return -1;
}

int RequireColumn(const Table& t, std::string_view name) {
  int i = FindColumn(t, name);
  if (i < 0) throw std::logic_error("sql: " + std::string(name) + " is not a column of " + t.name);
  return i;
}

// where [AND f_deleted_at = 0], with its values appended to `values`.
std::string WhereClause(const detail::RecordInfo& info, const Cond& where, bool unscoped,
                        std::vector<Value>& values) {
  bool scoped = info.deleted >= 0 && !unscoped;
  std::string out;
  if (!where.empty()) {
    // The parentheses keep an OR inside the condition from escaping the filter: in "a OR b AND
    // f_deleted_at = 0" the AND binds tighter, and deleted rows matching a would pass.
    out = " WHERE (" + where.text() + ")";
    values.insert(values.end(), where.values().begin(), where.values().end());
    // "+" keeps SQLite off the deleted-at index, which nearly every row shares.
    if (scoped) out += " AND +f_deleted_at = 0";
  } else if (scoped) {
    out = " WHERE f_deleted_at = 0";
  }
  return out;
}

// Sort {"name", "id"} with order "desc" gives " ORDER BY f_name, f_id desc". The order is checked
// only when there is a sort, and only in lower case.
std::string OrderClause(const Table& t, const Paging& p) {
  if (p.sort.empty()) return {};
  if (p.order != "asc" && p.order != "desc") throw paging::ErrOrderIllegal();
  std::string out = " ORDER BY ";
  for (size_t i = 0; i < p.sort.size(); ++i) {
    int c = FindColumn(t, p.sort[i]);
    if (c < 0) throw paging::ErrSortIllegal();
    if (i) out += ", ";
    // The described column name goes into the SQL, not the caller's text.
    out += t.columns[c].name;
  }
  // As SQL reads "f_a, f_b desc": the direction belongs to the last column.
  return out + " " + p.order;
}

// A limit of 0 means no limit. Limit 0 with offset 20 gives " LIMIT -1 OFFSET 20" on SQLite and
// plain " OFFSET 20" on PostgreSQL.
std::string LimitClause(Dialect d, const Paging& p) {
  if (p.limit < 0) throw paging::ErrLimitIllegal();
  if (p.offset < 0) throw paging::ErrOffset();
  std::string out;
  if (p.limit > 0) {
    out = " LIMIT " + std::to_string(p.limit);
  } else if (p.offset > 0) {
    // An offset needs a limit on SQLite and MySQL.
    if (d == Dialect::SQLite) out = " LIMIT -1";
    if (d == Dialect::MySQL) out = " LIMIT 18446744073709551615";
  }
  if (p.offset > 0) out += " OFFSET " + std::to_string(p.offset);
  return out;
}

}  // namespace

std::string Db::IdColumn(const detail::RecordInfo& info) { return info.table->columns[info.id].name; }

// Values must hold one entry per column, in the table's column order, the id included.
void Db::InsertRow(const detail::RecordInfo& info, const std::vector<Value>& values) {
  const Table& t = *info.table;
  std::string sql = "INSERT INTO " + t.name + " (";
  std::string marks;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) {
      sql += ", ";
      marks += ", ";
    }
    sql += t.columns[i].name;
    marks += '?';
  }
  sql += ") VALUES (" + marks + ")";
  Run(sql, values, {}, {});
}

// Updates one row by its id. Values always covers the whole record, while columns picks what is
// written; an empty list means the full record.
int64_t Db::UpdateRow(const detail::RecordInfo& info, const std::vector<Value>& values,
                      const std::vector<std::string>& columns) {
  const Table& t = *info.table;
  std::vector<bool> chosen(t.columns.size(), columns.empty());
  for (const auto& c : columns) chosen[RequireColumn(t, c)] = true;
  chosen[info.id] = false;
  // A full update keeps the stored creation time; naming the column explicitly still writes it.
  if (info.created >= 0 && columns.empty()) chosen[info.created] = false;
  // Dropped even when named, so this path can neither delete nor restore a row.
  if (info.deleted >= 0) chosen[info.deleted] = false;
  // Written even when not named. The value comes from the record as passed in; unlike UpdateSet,
  // nothing here reads the clock.
  if (info.updated >= 0) chosen[info.updated] = true;
  std::string sql = "UPDATE " + t.name + " SET ";
  std::vector<Value> binds;
  bool first = true;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (!chosen[i]) continue;
    if (!first) sql += ", ";
    first = false;
    sql += t.columns[i].name + " = ?";
    binds.push_back(values[i]);
  }
  // Nothing is left to set, for example when only the id was named and the table has no update
  // time.
  if (first) return 0;
  sql += " WHERE " + t.columns[info.id].name + " = ?";
  binds.push_back(values[info.id]);
  if (info.deleted >= 0 && !unscoped_) sql += " AND f_deleted_at = 0";
  return Run(sql, binds, {}, {});
}

int64_t Db::UpdateSet(const detail::RecordInfo& info, const Cond& where, const std::vector<Assign>& set) {
  const Table& t = *info.table;
  // An empty condition would rewrite the whole table.
  if (where.empty()) throw std::logic_error("sql: update of " + t.name + " without a condition");
  if (set.empty()) return 0;
  std::string sql = "UPDATE " + t.name + " SET ";
  std::vector<Value> binds;
  bool sets_updated = false;
  for (size_t i = 0; i < set.size(); ++i) {
    int c = RequireColumn(t, set[i].column);
    if (c == info.updated) sets_updated = true;
    if (i) sql += ", ";
    sql += t.columns[c].name + " = ";
    if (set[i].is_expr) {
      sql += "(" + set[i].expr.text() + ")";
      // An expression may carry several values or none; they are added at its place in the SET
      // list so that they match the marks in order.
      binds.insert(binds.end(), set[i].expr.values().begin(), set[i].expr.values().end());
    } else {
      sql += "?";
      binds.push_back(set[i].value);
    }
  }
  if (info.updated >= 0 && !sets_updated) {
    sql += ", " + t.columns[info.updated].name + " = ?";
    binds.push_back(static_cast<long long>(NowUnix()));
  }
  // Must come after the SET list is complete, since WhereClause appends its values behind those
  // already bound.
  sql += WhereClause(info, where, unscoped_, binds);
  return Run(sql, binds, {}, {});
}

void Db::SelectRows(const detail::RecordInfo& info, const Cond& where, const Paging& paging,
                    const std::vector<std::string>& select, const detail::RowSink& sink) {
  const Table& t = *info.table;
  std::vector<bool> chosen(t.columns.size(), select.empty());
  for (const auto& c : select) chosen[RequireColumn(t, c)] = true;
  std::string sql = "SELECT ";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) sql += ", ";
    // A column not selected is read as NULL instead of being left out, so every result position
    // still matches info.kinds.
    sql += chosen[i] ? t.columns[i].name : "NULL";
  }
  sql += " FROM " + t.name;
  std::vector<Value> binds;
  sql += WhereClause(info, where, unscoped_, binds);
  Paging p = paging;
  // First() without a sort takes the lowest id.
  if (p.sort.empty() && p.limit == 1 && p.offset == 0) {
    p.sort = {t.columns[info.id].name};
    p.order = "asc";
  }
  sql += OrderClause(t, p);
  sql += LimitClause(dialect(), p);
  Run(sql, binds, info.kinds, sink);
}

int64_t Db::CountRows(const detail::RecordInfo& info, const Cond& where) {
  std::vector<Value> binds;
  std::string sql = "SELECT COUNT(*) FROM " + info.table->name + WhereClause(info, where, unscoped_, binds);
  long long n = 0;
  Run(sql, binds, {detail::Kind::Int}, [&](const detail::RowBuffer& b) { n = b.ints[0]; });
  return n;
}

int64_t Db::DeleteRows(const detail::RecordInfo& info, const Cond& where) {
  const Table& t = *info.table;
  if (where.empty()) throw std::logic_error("sql: delete from " + t.name + " without a condition");
  std::vector<Value> binds;
  // A soft delete stamps the time, bound before the condition's values because its mark comes
  // first. Rows already deleted don't match and keep their earlier time.
  if (info.deleted >= 0 && !unscoped_) {
    binds.push_back(static_cast<long long>(NowUnix()));
    std::string sql = "UPDATE " + t.name + " SET f_deleted_at = ?" + WhereClause(info, where, false, binds);
    return Run(sql, binds, {}, {});
  }
  // Reached for tables without soft delete or when unscoped; passing true leaves out the filter,
  // so rows already marked deleted are removed as well.
  std::string sql = "DELETE FROM " + t.name + WhereClause(info, where, true, binds);
  return Run(sql, binds, {}, {});
}

}  // namespace qv::data
