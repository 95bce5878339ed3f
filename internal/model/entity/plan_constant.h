#pragma once
// Kinds of plans and the flags of site-plan bindings. In commands a flag of 0 means "not given".
#include <cstdint>

namespace qv::constant {

inline constexpr int64_t PlanFlow = 1;
inline constexpr int64_t PlanBandwidth = 2;
inline constexpr int64_t PlanFree = 3;
// The region of a plan offered in every region (the free plan).
inline constexpr int64_t PlanGlobalRegionID = 0;
inline constexpr int64_t DefaultBaseBandwidth = 1024;        // kbps
inline constexpr int64_t DefaultBaseBandwidthTime = 2592000;  // seconds

using SitePlanCurrentFlags = int64_t;
inline constexpr SitePlanCurrentFlags SitePlanIsCurrent = 1;
inline constexpr SitePlanCurrentFlags SitePlanNotIsCurrent = -1;

using SitePlanRenewFlags = int64_t;
inline constexpr SitePlanRenewFlags SitePlanIsRenew = 1;
inline constexpr SitePlanRenewFlags SitePlanNotIsRenew = -1;

using SitePlanAbandonedFlags = int64_t;
inline constexpr SitePlanAbandonedFlags SitePlanIsAbandoned = 1;

using SitePlanStatus = int64_t;
inline constexpr SitePlanStatus SitePlanStatusActive = 1;
inline constexpr SitePlanStatus SitePlanStatusInactive = 2;
inline constexpr SitePlanStatus SitePlanStatusHangUp = 3;

using SitePlanOperatedBy = int64_t;
inline constexpr SitePlanOperatedBy SitePlanOperatedByUser = 1;
inline constexpr SitePlanOperatedBy SitePlanOperatedByAdmin = 2;
inline constexpr SitePlanOperatedBy SitePlanOperatedBySystem = 3;

using SitePlanCustomBandwidthLimitFlags = int64_t;
inline constexpr SitePlanCustomBandwidthLimitFlags SitePlanEnableBandwidthLimit = 1;
inline constexpr SitePlanCustomBandwidthLimitFlags SitePlanDisableBandwidthLimit = -1;

// 10 Gbps in kbps: the most a binding may buy and the largest custom limit.
inline constexpr int64_t MaxBandwidthLimit = 10485760;

}  // namespace qv::constant
