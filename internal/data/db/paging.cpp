/*
 * Turns the paging, sorting and filter fields of a request into a Paging and a Cond for queries on
 * one table. Sort fields are looked up in the table's column list, and the name stored there is
 * what goes into Paging, not the text of the request. Unknown and hidden columns fail alike with
 * ErrSortIllegal. The two PagingOf overloads serve two request types, and FilterOf adds the
 * keyword and time conditions for the second.
 */
#include "internal/data/db/paging.h"

#include "pkg/paging/errors.h"

namespace qv::data {

namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The length is checked first, since the unsigned subtraction would wrap around for a shorter
  // string.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Never offered for sorting: the deletion mark, and secrets (an order by them leaks their ranks).
bool Hidden(std::string_view column) {
  // New columns are covered by their ending: a name such as "f_api_secret" is hidden without being
  // listed here.
  return column == "f_deleted_at" || column == "f_password" || EndsWith(column, "_private_key") ||
         EndsWith(column, "_secret");
}

// The column of a sort field: "name" -> "f_name"; a field Sorts() already prefixed is accepted.
const std::string* SortableColumn(const Table& t, std::string_view field) {
  // Compares without building a new string: "name" has 4 characters, "f_name" has 6, and the part
  // from position 2 matches. A hidden column answers null just as a missing one does.
  for (const auto& c : t.columns)
    if (c.name.size() == field.size() + 2 && c.name.starts_with("f_") && c.name.compare(2, std::string::npos, field) == 0)
      return Hidden(c.name) ? nullptr : &c.name;
  return nullptr;
}

std::string SortColumn(const Table& t, std::string_view field) {
  if (const auto* c = SortableColumn(t, field)) return *c;
  // Hidden is tested again here, or "f_password" would get through although "password" is refused
  // above.
  if (field.starts_with("f_"))
    for (const auto& c : t.columns)
      if (c.name == field && !Hidden(c.name)) return c.name;
  throw paging::ErrSortIllegal();
}

}  // namespace

bool Sortable(const Table& table, std::string_view field) { return SortableColumn(table, field) != nullptr; }

void CheckSort(const Table& table, std::string_view sort) {
  if (sort.empty()) return;
  // Each part between commas is checked, including an empty one, so "name," fails on its second
  // part. Prefixed names fail too, as Sortable does not take them.
  while (true) {
    size_t comma = sort.find(',');
    if (!Sortable(table, sort.substr(0, comma))) throw paging::ErrSortIllegal();
    if (comma == std::string_view::npos) return;
    sort.remove_prefix(comma + 1);
  }
}

Paging PagingOf(const Table& table, const paging::QueryBase& q) {
  if (!q.Sort.empty() && !paging::IsSortList(q.Sort)) throw paging::ErrSortIllegal();
  if (!q.Order.empty() && q.Order != "asc" && q.Order != "desc") throw paging::ErrOrderIllegal();
  if (q.Limit < 0) throw paging::ErrLimitIllegal();
  if (q.Offset < 0) throw paging::ErrOffset();
  Paging p;
  p.offset = q.Offset;
  p.limit = q.Limit;
  // An empty order leaves the default of Paging in place.
  if (!q.Order.empty()) p.order = q.Order;
  std::string_view rest = q.Sort;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    // Keeps the order of the request: "name,code" sorts by f_name first and by f_code within equal
    // names.
    p.sort.push_back(SortColumn(table, rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return p;
}

Paging PagingOf(const Table& table, const paging::PageFilter* f,
                std::initializer_list<std::string_view> sort_fields) {
  // Runs before the null test, so a null filter passes through the check as well and then yields a
  // default Paging.
  paging::CheckPageFilter(f, sort_fields);
  Paging p;
  if (!f) return p;
  p.offset = f->offset;
  p.limit = f->limit;
  if (!f->order.empty()) p.order = f->order;
  if (!f->sort.empty()) p.sort.push_back(SortColumn(table, f->sort));
  return p;
}

Cond FilterOf(const Table& table, const paging::PageFilter* f, std::string_view keyword_column,
              bool with_updated) {
  Cond c;
  if (!f) return c;
  if (!f->keyword.empty() && !keyword_column.empty()) c.And(ContainsText(table, keyword_column, f->keyword));
  auto bound = [&](const std::string& column, const char* op, int64_t v) {
    // Zero means no bound was given, and a table without such a time column has nothing to
    // compare.
    if (v == 0 || column.empty()) return;
    // Only the column name and the operator become SQL text; the value is passed as a parameter.
    // Both bounds are inclusive.
    c.And(Cond::FromTrusted(column + op + "?", {Value(static_cast<long long>(v))}));
  };
  bound(table.created_at_column, " >= ", f->created_from);
  bound(table.created_at_column, " <= ", f->created_to);
  if (with_updated) {
    bound(table.updated_at_column, " >= ", f->updated_from);
    bound(table.updated_at_column, " <= ", f->updated_to);
  }
  return c;
}

}  // namespace qv::data
