#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// One row per settings key; the value is the key's JSON document.
struct System {
  int64_t ID = 0;
  std::string Key;
  std::string Value;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(System, (), (ID, Key, Value, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
