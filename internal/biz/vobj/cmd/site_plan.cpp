/*
 * Checks the commands that create, change, query, bind and price a site's plan, throwing at the
 * first broken rule. The add, query and bind checks also write defaults into their command, so
 * they must run before its values are used; the const ones only inspect. In the update checks a
 * flag of 0 is accepted beside 1 and -1, so a partly filled command passes.
 */
#include "internal/biz/vobj/cmd/site_plan.h"

#include "api/common/errors/errors.h"
#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::cmd {

namespace {

using namespace constant;

bool InMinusOneToOne(int64_t v) { return v >= -1 && v <= 1; }
bool IsOnOrOff(int64_t v) { return v == 1 || v == -1; }
bool IsOperator(int64_t v) { return v >= SitePlanOperatedByUser && v <= SitePlanOperatedBySystem; }
bool IsStatusOrZero(int64_t v) { return v >= 0 && v <= SitePlanStatusHangUp; }

}  // namespace

// Besides checking, this settles the state of a new binding: it is made current and active
// whatever the caller put in those fields.
void SitePlanAddCmd::Validate() {
  if (SiteID == 0) throw PlainError("缺失站点id");
  if (PlanID == 0) throw PlainError("缺失套餐id");
  if (PlanSnapshotJSON.empty()) throw PlainError("缺失套餐快照");
  switch (PlanType) {
    case PlanFlow:
    case PlanFree:
      // Flow and free plans have their renewal and quantity fields overwritten, so leftovers from
      // the caller are dropped, not refused. They need no bill id either.
      IsRenew = SitePlanNotIsRenew;
      NumDays = Bandwidth = NumPlans = 0;
      break;
    case PlanBandwidth:
      // What was bought must be positive, not only non-zero.
      if (NumPlans <= 0) throw PlainError("带宽套餐最小值为1");
      if (NumDays <= 0) throw PlainError("带宽套餐时长不能为O");
      if (Bandwidth <= 0) throw PlainError("带宽套餐带宽值不能为0");
      // The maximum itself is still allowed; only a larger value throws.
      if (Bandwidth > MaxBandwidthLimit) throw ErrorOutOfMaxBandwidthLimit;
      if (!IsOnOrOff(IsRenew)) throw PlainError("带宽套餐必须指明是否续包");
      if (BillID == 0) throw PlainError("缺失账单id");
      break;
    default:
      throw PlainError("不受支持的套餐类型");
  }
  if (!IsOperator(OperatedBy)) throw PlainError("非法的操作员标志位");
  if (CustomBandwidthLimit > MaxBandwidthLimit) throw ErrorOutOfMaxBandwidthLimit;
  // The default goes in before the on/off test, which would otherwise refuse a caller who left the
  // flag at 0.
  if (EnableCustomBandwidthLimit == 0) EnableCustomBandwidthLimit = SitePlanDisableBandwidthLimit;
  if (!IsOnOrOff(EnableCustomBandwidthLimit)) throw PlainError("非法的自定义带宽限制使能标志位");
  IsCurrent = SitePlanIsCurrent;
  Status = SitePlanStatusActive;
}

void SitePlanUpdateCmd::Validate() const {
  if (ID == 0) throw PlainError("缺失id");
  if (!InMinusOneToOne(IsRenew)) throw PlainError("非法的renew标志位");
  if (!InMinusOneToOne(IsCurrent)) throw PlainError("非法的current标志位");
  // Status follows its own range, from 0 up to SitePlanStatusHangUp, so it depends on the order of
  // those constants.
  if (!IsStatusOrZero(Status)) throw PlainError("非法的status标志位");
  if (!InMinusOneToOne(EnableCustomBandwidthLimit)) throw PlainError("非法的自定义带宽限制使能标志位");
  if (Bandwidth > MaxBandwidthLimit || CustomBandwidthLimit > MaxBandwidthLimit) throw ErrorOutOfMaxBandwidthLimit;
  if (!InMinusOneToOne(IsAbandoned)) throw PlainError("非法的废弃标志位");
}

void SitePlanQueryCmd::Validate() {
  if (!IsStatusOrZero(Status)) throw PlainError("非法的status标志位");
  // Defaults are set before the order is checked, so an empty order becomes "desc" and passes. The
  // sort name is not compared with any list here.
  if (QueryBase.Sort.empty()) QueryBase.Sort = "created_at";
  if (QueryBase.Order.empty()) QueryBase.Order = "desc";
  if (QueryBase.Order != "asc" && QueryBase.Order != "desc") throw ErrorOrderIllegal;
}

void SitePlanBindCmd::Validate() {
  // Either id is enough; the command fails only when both are 0.
  if (SpID == 0 && PlanID == 0) throw PlainError("缺失必要信息");
  // Replaced here because the on/off test further down does not accept 0.
  if (IsRenew == 0) IsRenew = SitePlanNotIsRenew;
  if (EnableCustomBandwidthLimit == 0) EnableCustomBandwidthLimit = SitePlanDisableBandwidthLimit;
  // Compared only when both values are given: bandwidth 50 with a limit of 80 throws, bandwidth 0
  // with the same limit passes.
  if (Bandwidth > 0 && CustomBandwidthLimit != 0 && Bandwidth < CustomBandwidthLimit)
    throw PlainError("自定义带宽限制不可大于套餐最大额度");
  if (!IsOnOrOff(IsRenew)) throw PlainError("非法的续包标志位");
  // A user acting for themselves must be named; other operators may leave the id at 0.
  if (OperatedBy == SitePlanOperatedByUser && OperatorID == 0) throw PlainError("缺失身份id");
  if (!IsOperator(OperatedBy)) throw PlainError("非法的操作员标志位");
  if (!InMinusOneToOne(EnableCustomBandwidthLimit)) throw PlainError("非法的自定义带宽限制使能标志位");
}

void SitePlanUpdateBindCmd::Validate() const {
  // Splits the report in two: the exact reason goes to the log, while the caller gets a general
  // error. It always throws, so no check after a failed one runs.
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

void SitePlanPreComputeCmd::Validate() const {
  if (SpID == 0 && PlanID == 0) throw PlainError("缺失必要信息");
  if (OperatedBy == SitePlanOperatedByUser && OperatorID == 0) throw PlainError("缺失身份id");
  if (!IsOperator(OperatedBy)) throw PlainError("非法的操作员标志位");
}

// Only the id is required. The nested settings may stay at 0, and the custom limit is held to the
// global maximum, not to the bandwidth of the plan.
void SitePlanUpdateCustomCmd::Validate() const {
  if (ID == 0) throw PlainError("未指定修改项");
  if (!InMinusOneToOne(SitePlanCustomParam.IsRenew)) throw PlainError("非法的renew标志位");
  if (!InMinusOneToOne(SitePlanCustomParam.EnableCustomBandwidthLimit)) throw PlainError("非法的自定义带宽限制使能标志位");
  if (SitePlanCustomParam.CustomBandwidthLimit > MaxBandwidthLimit) throw ErrorOutOfMaxBandwidthLimit;
}

}  // namespace qv::cmd
