/*
 * Pure data without methods: the pair holds one binding and one plan by value, and the binding's
 * fields are zero until filled.
 */
#pragma once
// A site's current binding together with its plan.
#include <cstdint>

#include "common/snowflake/snowflake.h"
#include "internal/biz/vobj/res/plan.h"

namespace qv::res {

struct SitePlanBindInfo {
  snowflake::SFID Id = 0;
  snowflake::SFID SiteId = 0;
  snowflake::SFID PlanId = 0;
  int64_t PlanType = 0;
  int64_t IsRenew = 0;
  int64_t NumDays = 0;
  int64_t Bandwidth = 0;
  int64_t ExpireAt = 0;
  int64_t EnableCustomBandwidthLimit = 0;
  int64_t CustomBandwidthLimit = 0;
  int64_t IsCurrent = 0;
};

struct SitePlanBindInfoWithPlan {
  SitePlanBindInfo BindInfo;
  // The res:: prefix is needed because the member has the same name as its type.
  res::PlanInfo PlanInfo;
};

}  // namespace qv::res
