#pragma once
// A site's current binding together with its plan.
#include <cstdint>

#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/cmd/bill.h"
#include "internal/biz/res/plan.h"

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
  res::PlanInfo PlanInfo;
};

// A plan offered to a site, with the site's binding of it and that binding's bill row (all zero
// when there is none).
struct AvailablePlan {
  res::PlanInfo PlanInfo;
  SitePlanBindInfo BindInfo;
  cmd::BillBandwidthDetailsRes BillInfo;
};

struct BandwidthPlanWithDeduct : AvailablePlan {
  int64_t BackAmount = 0;  // cents
};

struct GetCurrentPlanAttachBandwidthWithDeduct {
  AvailablePlan CurrentPlan;
  BandwidthPlanWithDeduct BandwidthPlan;
  int64_t UserBalance = 0;  // cents
};

// The preview of a plan change, in cents.
struct SitePlanPreComputeRes {
  int64_t OriginAmount = 0;
  int64_t NeedAmount = 0;
  int64_t BakAmount = 0;
  int64_t UserBalance = 0;
  int64_t UserBalanceAfterDeduct = 0;  // BakAmount + UserBalance - NeedAmount
};

}  // namespace qv::res
