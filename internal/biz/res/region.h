#pragma once
// Results of the region use case.
#include <cstdint>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"

namespace qv::res {

struct RegionGetRes {
  snowflake::SFID ID = 0;
  std::string Name;
  std::string Domain;
  int64_t Timeout = 0;
  std::string CName;
  int16_t IsDefaultRegion = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

// One row of the region list: the region with the names of its nodes and its sites' domains.
struct RegionListRes {
  snowflake::SFID ID = 0;
  std::string Name;
  std::string Domain;
  std::string Cname;
  int32_t Timeout = 0;
  int16_t IsDefault = 0;
  std::vector<std::string> Node;
  std::vector<std::string> Site;
  int64_t CountNode = 0;
  int64_t CountSite = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

}  // namespace qv::res
