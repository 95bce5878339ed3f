#pragma once
// SQL pieces the money stores share: sums read back as 64-bit integers on every engine, paging
// text, and pages in an order with a direction per column.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/constant/errors.h"
#include "internal/data/db/data.h"

namespace qv::repo::money_sql {

// SUM(column) as a 64-bit integer, 0 over no rows (PostgreSQL and MySQL widen SUM to decimals).
inline std::string Sum(data::Dialect d, std::string_view column) {
  std::string s = "COALESCE(SUM(" + std::string(column) + "), 0)";
  if (d == data::Dialect::Postgres) return "CAST(" + s + " AS BIGINT)";
  if (d == data::Dialect::MySQL) return "CAST(" + s + " AS SIGNED)";
  return s;
}

// " LIMIT n OFFSET m"; nothing for limit 0 (every row, the offset ignored).
inline std::string LimitOffset(int64_t limit, int64_t offset) {
  if (limit < 0) throw constant::ErrorLimitIllegal;
  if (offset < 0) throw constant::ErrorOffset;
  if (limit == 0) return {};
  return " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
}

// " WHERE (cond) AND f_deleted_at = 0".
inline std::string LiveWhere(const data::Cond& where) {
  return where.empty() ? " WHERE f_deleted_at = 0" : " WHERE (" + where.text() + ") AND f_deleted_at = 0";
}

// A page of live rows of R ordered by `order_by` (checked column names with their directions),
// read as the ids of the window, then the rows of those ids.
template <class R>
data::Page<R> OrderedPage(data::Db db, const data::Cond& where, const std::string& order_by, int64_t limit,
                          int64_t offset) {
  data::Page<R> page;
  page.total = db.Count<R>(where);
  if (page.total == 0) return page;
  std::string sql = "SELECT f_id FROM " + R::Table().name + LiveWhere(where) + " ORDER BY " + order_by +
                    LimitOffset(limit, offset);
  std::vector<int64_t> ids;
  for (auto& [id] : db.Select<int64_t>(data::Cond::FromTrusted(sql, where.values()))) ids.push_back(id);
  if (ids.empty()) return page;
  auto rows = db.Find<R>(data::Where("f_id IN ?", ids));
  std::unordered_map<int64_t, size_t> pos;
  for (size_t i = 0; i < ids.size(); ++i) pos.emplace(ids[i], i);
  std::sort(rows.begin(), rows.end(), [&](const R& a, const R& b) { return pos[a.ID] < pos[b.ID]; });
  page.list = std::move(rows);
  return page;
}

}  // namespace qv::repo::money_sql
