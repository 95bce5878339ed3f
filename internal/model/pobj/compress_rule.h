#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A catalogue rule naming the MIME types the edge nodes compress, with level and size bounds.
struct CompressRule {
  int64_t ID = 0;
  std::string Name;
  std::string CompressType;
  int32_t CompressLevel = 0;  // 1 to 9; the column is int4
  int64_t CompressSizeMin = 0;
  int64_t CompressSizeMax = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(CompressRule, (),
                      (ID, Name, CompressType, CompressLevel, CompressSizeMin, CompressSizeMax, CreatedAt,
                       UpdatedAt, DeletedAt))

}  // namespace qv::pobj
