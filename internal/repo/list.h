#pragma once
// A page of a repository list, and the one conversion from the records' page.
#include <cstdint>
#include <utility>
#include <vector>

#include "internal/data/db/data.h"

namespace qv::repo {

template <class T>
struct ListResult {
  std::vector<T> list;
  int64_t total = 0;
};

// The records of a page as the values the layers above read (T constructible from the record).
template <class T, class R>
ListResult<T> ToList(data::Page<R> page) {
  ListResult<T> out;
  out.total = page.total;
  out.list.reserve(page.list.size());
  for (auto& r : page.list) out.list.emplace_back(std::move(r));
  return out;
}

}  // namespace qv::repo
