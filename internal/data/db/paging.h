#pragma once
// Paging values of a request turned into checked Paging and filters of one record's table.
#include <initializer_list>
#include <string_view>

#include "pkg/paging/paging.h"
#include "internal/data/db/data.h"

namespace qv::data {

// The sort whitelist of a record: every column of its table except the deletion mark and columns
// that hold secrets (f_password, *_private_key, *_secret). `field` is a request's name without the
// column prefix ("user_group_id").
bool Sortable(const Table& table, std::string_view field);
// A request's sort text, "a,b,c": throws ErrorSortIllegal unless every field is Sortable. An empty
// text passes (the list's default applies).
void CheckSort(const Table& table, std::string_view sort);
template <class R>
void CheckSort(std::string_view sort) {
  CheckSort(R::Table(), sort);
}

// QueryBase (validated, with or without Sorts applied): every sort field must be Sortable (with or
// without its "f_" prefix), else ErrorSortIllegal; the order applies to every sort column.
Paging PagingOf(const Table& table, const paging::QueryBase& q);
template <class R>
Paging PagingOf(const paging::QueryBase& q) {
  return PagingOf(R::Table(), q);
}

// PageFilter (null = empty) checked with the list's sort fields (CheckPageFilter), each of which
// must be Sortable.
Paging PagingOf(const Table& table, const paging::PageFilter* f, std::initializer_list<std::string_view> sort_fields);
template <class R>
Paging PagingOf(const paging::PageFilter* f, std::initializer_list<std::string_view> sort_fields) {
  return PagingOf(R::Table(), f, sort_fields);
}

// The PageFilter's filter: keyword as a substring of keyword_column (when both are non-empty),
// inclusive created bounds, and the updated bounds when with_updated.
Cond FilterOf(const Table& table, const paging::PageFilter* f, std::string_view keyword_column = {},
              bool with_updated = false);
template <class R>
Cond FilterOf(const paging::PageFilter* f, std::string_view keyword_column = {}, bool with_updated = false) {
  return FilterOf(R::Table(), f, keyword_column, with_updated);
}

}  // namespace qv::data
