/*
 * Checks and normalises the paging part of list requests, throwing the shared paging errors on the
 * first violation. CheckPageFilter tests a message against the list's own sort fields, while
 * QueryBase::Validate fills in defaults and checks only the form of the sort names, which Sorts
 * then prefixes.
 */
#include "pkg/paging/paging.h"

#include <cctype>

#include "pkg/paging/errors.h"

namespace qv::paging {

bool IsSortList(std::string_view sort) {
  if (sort.empty()) return false;
  // True while the current name has no character yet, which is what refuses ",a", "a,,b" and "a,".
  bool empty_part = true;
  for (char c : sort) {
    if (c == ',') {
      if (empty_part) return false;
      empty_part = true;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      empty_part = false;
    } else {
      return false;
    }
  }
  return !empty_part;
}

void CheckPageFilter(const PageFilter* filter, std::initializer_list<std::string_view> sort_fields) {
  static const PageFilter kEmpty;
  const PageFilter& f = filter ? *filter : kEmpty;
  if (!f.sort.empty()) {
    bool known = false;
    // The whole sort text is compared, so "a,b" passes only if the list offers exactly that entry.
    for (auto s : sort_fields) known = known || s == f.sort;
    if (!known) throw ErrSortIllegal();
  }
  if (!f.order.empty() && f.order != "asc" && f.order != "desc") throw ErrOrderIllegal();
  if (f.limit > kMaxPageLimit || f.limit < 0) throw ErrLimitIllegal();
  // A negative offset would reach the engine as "OFFSET -1": an error on some, ignored by others.
  if (f.offset < 0) throw ErrOffset();
}

void QueryBase::Validate() {
  if (!Sort.empty() && !IsSortList(Sort)) throw ErrSortIllegal();
  if (Sort.empty()) Sort = "created_at";
  if (Order.empty()) Order = "desc";
  if (Order != "asc" && Order != "desc") throw ErrOrderIllegal();
  if (Limit < 0) throw ErrLimitIllegal();
  if (Offset < 0) throw ErrOffset();
}

// Call it once, after Validate: a second run would turn "a,f_b" into "a,f_f_b".
void QueryBase::Sorts() {
  if (Sort.find(',') == std::string::npos) return;
  std::string out;
  size_t start = 0;
  bool first = true;
  while (start <= Sort.size()) {
    size_t comma = Sort.find(',', start);
    if (comma == std::string::npos) comma = Sort.size();
    // A view into Sort, so Sort is replaced only after the loop.
    std::string_view part(Sort.data() + start, comma - start);
    if (first) {
      out += part;
      first = false;
    } else {
      out += ",f_";
      out += part;
    }
    start = comma + 1;
  }
  Sort = std::move(out);
}

}  // namespace qv::paging
