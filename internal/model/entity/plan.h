#pragma once
// A plan of the catalogue with its decoded details and its prices.
#include <cstdint>
#include <string>
#include <utility>

#include "internal/model/entity/plan_constant.h"
#include "internal/model/entity/plan_details.h"
#include "internal/model/pobj/plan.h"
#include "internal/model/cmd/plan.h"

namespace qv::entity {

struct Plan : pobj::Plan {
  Plan() = default;
  explicit Plan(pobj::Plan r) : pobj::Plan(std::move(r)) {}
  Plan(pobj::Plan r, PlanDetails d) : pobj::Plan(std::move(r)), Details(std::move(d)) {}

  PlanDetails Details;

  int64_t Identity() const { return ID; }
  bool IsFlowPlan() const { return Type == constant::PlanFlow; }
  bool IsBandwidthPlan() const { return Type == constant::PlanBandwidth; }
  bool IsFreePlan() const { return Type == constant::PlanFree; }
  bool IsSameRegion(const Plan& other) const { return RegionID == other.RegionID; }

  // DetailsJSON into Details by kind: "不存在套餐细则" for an id of 0 or no text, "套餐类型错误" for
  // an unknown kind, the decoder's failure (jsonx::DecodeError) for a bad document.
  void UnmarshalDetails();
  std::string MarshalDetails() const { return MarshalPlanDetails(Details); }

  // A flow plan prices traffic, a bandwidth plan a purchase; a free plan costs nothing.
  cmd::ShouldPayInfo GetCosts(const cmd::GetShouldPayCmd& pay) const;
  // `bandwidth` kbps for `num_days` seconds: whole multiples of the base unit, the discount of
  // exactly that period. Every product is checked: a purchase that does not fit in cents is
  // refused with ErrorBandwidthLine like one of a wrong size.
  cmd::ShouldPayInfo GetBandwidthCosts(int64_t num_days, int64_t bandwidth) const;
  // `use_flow` bytes at the price of the tier that `standard_used_flow` (or, when 0, `use_flow`)
  // falls in, rounded half away from zero to whole cents.
  cmd::ShouldPayInfo GetFlowCosts(int64_t standard_used_flow, int64_t use_flow) const;
};

}  // namespace qv::entity
