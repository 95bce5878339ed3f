#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A tariff of the plan catalogue; DetailsJSON holds the details document of its kind.
struct Plan {
  int64_t ID = 0;
  std::string Name;
  int32_t Type = 0;
  int64_t RegionID = 0;
  std::string DetailsJSON;
  int64_t LimitFileSize = 0;
  int64_t LimitCacheTTL = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(Plan, (),
                      (ID, Name, Type, RegionID, DetailsJSON, LimitFileSize, LimitCacheTTL, CreatedAt,
                       UpdatedAt, DeletedAt))

}  // namespace qv::pobj
