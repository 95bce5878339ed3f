#pragma once
// A binding of a site to a plan, with its predicates.
#include <cstdint>
#include <utility>

#include "internal/model/entity/plan_constant.h"
#include "internal/model/pobj/site_plan.h"

namespace qv::entity {

struct SitePlan : pobj::SitePlan {
  SitePlan() = default;
  explicit SitePlan(pobj::SitePlan r) : pobj::SitePlan(std::move(r)) {}

  // The stored row; its IsCurrent field is hidden here by the predicate of the same name.
  pobj::SitePlan& Row() { return *this; }
  const pobj::SitePlan& Row() const { return *this; }

  int64_t Identity() const { return ID; }
  bool IsRenewed() const { return IsRenew == constant::SitePlanIsRenew; }
  bool IsActive() const { return Status == constant::SitePlanStatusActive; }
  bool IsInactive() const { return Status == constant::SitePlanStatusInactive; }
  bool IsHangUp() const { return Status == constant::SitePlanStatusHangUp; }
  int64_t GetStatus() const { return Status; }
  void SetStatusActive() { Status = static_cast<int32_t>(constant::SitePlanStatusActive); }
  void SetStatusInactive() { Status = static_cast<int32_t>(constant::SitePlanStatusInactive); }
  void SetStatusHangUp() { Status = static_cast<int32_t>(constant::SitePlanStatusHangUp); }
  bool IsCurrent() const { return pobj::SitePlan::IsCurrent == constant::SitePlanIsCurrent; }
  void SetIsCurrent() { pobj::SitePlan::IsCurrent = static_cast<int32_t>(constant::SitePlanIsCurrent); }
  void SetNotIsCurrent() { pobj::SitePlan::IsCurrent = static_cast<int32_t>(constant::SitePlanNotIsCurrent); }
  bool IsFlowPlan() const { return PlanType == constant::PlanFlow; }
  bool IsBandwidthPlan() const { return PlanType == constant::PlanBandwidth; }
  bool IsFreePlan() const { return PlanType == constant::PlanFree; }
  // A bandwidth binding that expires within `seconds` of now (Unix seconds); 0 asks whether it
  // has expired. Never true for flow and free bindings.
  bool IsAlmostExpire(int64_t seconds, int64_t now) const {
    return IsBandwidthPlan() && ExpireAt - now <= seconds;
  }
};

}  // namespace qv::entity
