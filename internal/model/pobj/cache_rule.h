#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A catalogue rule naming the file suffixes the edge nodes cache.
struct CacheRule {
  int64_t ID = 0;
  std::string Name;
  std::string Description;
  std::string SuffixType;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(CacheRule, (), (ID, Name, Description, SuffixType, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
