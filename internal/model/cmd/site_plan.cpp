/*
 * Checks the commands that add, update, query, bind and price the plans of a site, and throws at
 * the first broken rule. The checks for add, query and bind also write to their command, filling
 * in defaults, so they must run before its fields are used. Where 0 means not given, a flag is
 * tested with InMinusOneToOne; where a decision is required, IsOnOrOff refuses 0. Several checks
 * depend on their order, because a default has to be in place before the test that follows it.
 */
#include "internal/model/cmd/site_plan.h"

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/log/log.h"

namespace qv::cmd {

namespace {

using namespace constant;

bool InMinusOneToOne(int64_t v) { return v >= -1 && v <= 1; }
bool IsOnOrOff(int64_t v) { return v == 1 || v == -1; }
// Relies on the user constant being the lowest operator value and the system constant the highest,
// with no unused number between them.
bool IsOperator(int64_t v) { return v >= SitePlanOperatedByUser && v <= SitePlanOperatedBySystem; }
// Relies on SitePlanStatusHangUp staying the highest status; 0 passes as not given.
bool IsStatusOrZero(int64_t v) { return v >= 0 && v <= SitePlanStatusHangUp; }

}  // namespace

void SitePlanAddCmd::Validate() {
  if (SiteID == 0) throw PlainError(plain::SiteIDMissing);
  if (PlanID == 0) throw PlainError(plain::PlanIDMissing);
  if (PlanSnapshotJSON.empty()) throw PlainError(plain::PlanSnapshotMissing);
  switch (PlanType) {
    case PlanFlow:
    case PlanFree:
      // Leftover bandwidth values are overwritten and not refused: a free plan sent with 30 days
      // passes and ends up with 0. No bill id is asked for in this branch.
      IsRenew = SitePlanNotIsRenew;
      NumDays = Bandwidth = NumPlans = 0;
      break;
    case PlanBandwidth:
      // What was bought must be positive, not only non-zero.
      if (NumPlans <= 0) throw PlainError(plain::BandwidthPlanMinOne);
      if (NumDays <= 0) throw PlainError(plain::BandwidthPlanDurationZero);
      if (Bandwidth <= 0) throw PlainError(plain::BandwidthPlanValueZero);
      if (Bandwidth > MaxBandwidthLimit) throw ErrorOutOfMaxBandwidthLimit;
      // A bandwidth plan must state its renewal: 0 is refused here, while SitePlanBindCmd turns 0
      // into no renewal.
      if (!IsOnOrOff(IsRenew)) throw PlainError(plain::BandwidthPlanRenewUnset);
      if (BillID == 0) throw PlainError(plain::BillIDMissing);
      break;
    default:
      throw PlainError(plain::PlanTypeNotSupported);
  }
  if (!IsOperator(OperatedBy)) throw PlainError(plain::OperatorFlagInvalid);
  if (CustomBandwidthLimit > MaxBandwidthLimit) throw ErrorOutOfMaxBandwidthLimit;
  // Must come before the next test, which would refuse the 0 of a flag not given.
  if (EnableCustomBandwidthLimit == 0) EnableCustomBandwidthLimit = SitePlanDisableBandwidthLimit;
  if (!IsOnOrOff(EnableCustomBandwidthLimit)) throw PlainError(plain::CustomBandwidthLimitFlagInvalid);
  IsCurrent = SitePlanIsCurrent;
  Status = SitePlanStatusActive;
}

void SitePlanUpdateCmd::Validate() const {
  if (ID == 0) throw PlainError(plain::IDMissing);
  if (!InMinusOneToOne(IsRenew)) throw PlainError(plain::RenewFlagInvalid);
  if (!InMinusOneToOne(IsCurrent)) throw PlainError(plain::CurrentFlagInvalid);
  if (!IsStatusOrZero(Status)) throw PlainError(plain::StatusFlagInvalid);
  if (!InMinusOneToOne(EnableCustomBandwidthLimit)) throw PlainError(plain::CustomBandwidthLimitFlagInvalid);
  // Only the upper bound is tested, and the maximum itself passes. A negative custom limit gets
  // through, which the field's own comment describes as the way to write 0.
  if (Bandwidth > MaxBandwidthLimit || CustomBandwidthLimit > MaxBandwidthLimit) throw ErrorOutOfMaxBandwidthLimit;
  if (!InMinusOneToOne(IsAbandoned)) throw PlainError(plain::DiscardFlagInvalid);
}

void SitePlanQueryCmd::Validate() {
  if (!IsStatusOrZero(Status)) throw PlainError(plain::StatusFlagInvalid);
  if (QueryBase.Sort.empty()) QueryBase.Sort = "created_at";
  if (QueryBase.Order.empty()) QueryBase.Order = "desc";
  if (QueryBase.Order != "asc" && QueryBase.Order != "desc") throw ErrorOrderIllegal;
}

void SitePlanBindCmd::Validate() {
  // Either id is enough; the request is refused only when both are 0.
  if (SpID == 0 && PlanID == 0) throw PlainError(plain::RequiredInfoMissing);
  if (IsRenew == 0) IsRenew = SitePlanNotIsRenew;
  if (EnableCustomBandwidthLimit == 0) EnableCustomBandwidthLimit = SitePlanDisableBandwidthLimit;
  // Compared only when both values are given: with a bandwidth of 100, a custom limit of 100
  // passes and 150 is refused. A bandwidth of 0 skips the test.
  if (Bandwidth > 0 && CustomBandwidthLimit != 0 && Bandwidth < CustomBandwidthLimit)
    throw PlainError(plain::CustomBandwidthAbovePlan);
  if (!IsOnOrOff(IsRenew)) throw PlainError(plain::RenewPackageFlagInvalid);
  // A request made by a user must say which user; for the other operators OperatorID may stay 0.
  if (OperatedBy == SitePlanOperatedByUser && OperatorID == 0) throw PlainError(plain::IdentityIDMissing);
  if (!IsOperator(OperatedBy)) throw PlainError(plain::OperatorFlagInvalid);
  if (!InMinusOneToOne(EnableCustomBandwidthLimit)) throw PlainError(plain::CustomBandwidthLimitFlagInvalid);
}

void SitePlanUpdateBindCmd::Validate() const {
  // The errors passed in are general ones shared by several fields, so the log line is what tells
  // which field was wrong.
  auto refuse = [](const char* text, const Error& e) {
    log::Error(text);
    throw e;
  };
  if (SiteID == 0) refuse("缺失站点信息", ErrorMissRequiredParameter);
  if (PlanID == 0) refuse("缺失套餐信息", ErrorMissRequiredParameter);
  if (!InMinusOneToOne(IsRenew)) refuse("非法的续包标志位", ErrorIllegalParameter);
  if (!IsOperator(OperatedBy)) refuse("非法的操作员标志位", ErrorIllegalParameter);
  if (!InMinusOneToOne(EnableCustomBandwidthLimit)) refuse("非法的自定义带宽限制使能标志位", ErrorIllegalParameter);
  if (Bandwidth > MaxBandwidthLimit || CustomBandwidthLimit > MaxBandwidthLimit) throw ErrorOutOfMaxBandwidthLimit;
}

// Repeats the id and operator tests of SitePlanBindCmd, so a preview and a bind agree on them;
// change them together. Days and bandwidth are not tested here.
void SitePlanPreComputeCmd::Validate() const {
  if (SpID == 0 && PlanID == 0) throw PlainError(plain::RequiredInfoMissing);
  if (OperatedBy == SitePlanOperatedByUser && OperatorID == 0) throw PlainError(plain::IdentityIDMissing);
  if (!IsOperator(OperatedBy)) throw PlainError(plain::OperatorFlagInvalid);
}

void SitePlanUpdateCustomCmd::Validate() const {
  if (ID == 0) throw PlainError(plain::UpdateItemUnspecified);
  if (!InMinusOneToOne(SitePlanCustomParam.IsRenew)) throw PlainError(plain::RenewFlagInvalid);
  if (!InMinusOneToOne(SitePlanCustomParam.EnableCustomBandwidthLimit)) throw PlainError(plain::CustomBandwidthLimitFlagInvalid);
  // As in SitePlanUpdateCmd, only the upper bound is tested, so 0 and negative limits pass.
  if (SitePlanCustomParam.CustomBandwidthLimit > MaxBandwidthLimit) throw ErrorOutOfMaxBandwidthLimit;
}

}  // namespace qv::cmd
