#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A group of customer accounts; exactly one live group is the default (Default = 1).
struct UserGroup {
  int64_t ID = 0;
  std::string Name;
  std::string Describe;
  int64_t UserNum = 0;
  int16_t Default = 2;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(UserGroup, (), (ID, Name, Describe, UserNum, Default, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
