/*
 * Builds plan replies by nesting: base data inside PlanInfo, which the add, update, get and query
 * replies then wrap.
 */
#pragma once
// Plans as the APIs show them: with their region's name.
#include <cstdint>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/entity/plan_details.h"

namespace qv::res {

struct PlanBaseInfo {
  snowflake::SFID ID = 0;
  std::string Name;
  int64_t Type = 0;
  snowflake::SFID RegionID = 0;
  std::string RegionName;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

struct PlanInfo {
  // The res:: prefix is needed because the member shares its type's name, which would otherwise
  // change meaning inside the struct.
  res::PlanBaseInfo PlanBaseInfo;
  entity::PlanDetails Details;
  int64_t LimitFileSize = 0;
  int64_t LimitCacheTTL = 0;
};

struct PlanAddRes {
  res::PlanInfo PlanInfo;
};
struct PlanUpdateRes {
  res::PlanInfo PlanInfo;
};
struct PlanGetRes {
  res::PlanInfo PlanInfo;
};

struct PlanQueryRes {
  int64_t Total = 0;
  int64_t Count = 0;
  std::vector<PlanInfo> List;
};

}  // namespace qv::res
