#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// The settings every new edge node starts with; one live row.
struct NodeDefault {
  int64_t ID = 0;
  int16_t MemoryUsage = 0;
  std::string DiskPath;
  int16_t Ratio = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(NodeDefault, (), (ID, MemoryUsage, DiskPath, Ratio, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
