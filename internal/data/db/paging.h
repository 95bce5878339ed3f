#pragma once
// Paging values of a request turned into checked Paging and filters of one record's table.
#include <initializer_list>
#include <string_view>

#include "api/common/common/paging.h"
#include "internal/data/db/data.h"

namespace qv::data {

// QueryBase (validated, with or without Sorts applied): every sort field must be a column of the
// table, else ErrorSortIllegal; the order applies to every sort column.
Paging PagingOf(const Table& table, const api::common::QueryBase& q);
template <class R>
Paging PagingOf(const api::common::QueryBase& q) {
  return PagingOf(R::Table(), q);
}

// PageFilter (null = empty) checked with the list's sort fields (CheckPageFilter), each of which
// must be a column of the table.
Paging PagingOf(const Table& table, const api::common::PageFilter* f, std::initializer_list<std::string_view> sort_fields);
template <class R>
Paging PagingOf(const api::common::PageFilter* f, std::initializer_list<std::string_view> sort_fields) {
  return PagingOf(R::Table(), f, sort_fields);
}

// The PageFilter's filter: keyword as a substring of keyword_column (when both are non-empty),
// inclusive created bounds, and the updated bounds when with_updated.
Cond FilterOf(const Table& table, const api::common::PageFilter* f, std::string_view keyword_column = {},
              bool with_updated = false);
template <class R>
Cond FilterOf(const api::common::PageFilter* f, std::string_view keyword_column = {}, bool with_updated = false) {
  return FilterOf(R::Table(), f, keyword_column, with_updated);
}

}  // namespace qv::data
