#pragma once
// The site-plan bindings a change of a plan's limits reaches.
#include <cstdint>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/repo/site_plan_repo.h"
#include "pkg/context/context.h"

namespace qv::aggr {

struct PlanLimitBinding {
  snowflake::SFID SiteID = 0;
  int32_t EnableCustomBandwidthLimit = 0;  // 1 on, -1 off
  int64_t CustomBandwidthLimit = 0;        // kbps
};

// Every live current binding of `plan`. A change carries no bandwidth for a bandwidth plan's
// binding: it is given as a custom limit, so its nodes keep what was bought (or its lower custom
// limit).
std::vector<PlanLimitBinding> CurrentPlanBindings(const Context& ctx, repo::SitePlanRepo& site_plans,
                                                  snowflake::SFID plan);

}  // namespace qv::aggr
