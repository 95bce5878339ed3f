/*
 * Lists a plan's current site bindings with the bandwidth cap each one keeps, and writes an outbox
 * note for each when the plan's limits change. The notes are built from the same listing, read
 * under the caller's transaction.
 */
#include "internal/biz/aggr/plan_limit.h"

#include <algorithm>

#include "internal/model/cmd/site_plan.h"

namespace qv::aggr {

std::vector<eventbus::PlanBinding> CurrentPlanBindings(const Context& ctx, repo::SitePlanRepo& site_plans,
                                                  snowflake::SFID plan) {
  std::vector<eventbus::PlanBinding> out;
  cmd::SitePlanQueryCmd q{.PlanID = plan, .IsCurrent = constant::SitePlanIsCurrent};
  for (const auto& sp : site_plans.Query(ctx, q).list) {
    eventbus::PlanBinding pb{sp.SiteID, sp.EnableCustomBandwidthLimit, sp.CustomBandwidthLimit};
    if (sp.IsBandwidthPlan()) {
      const bool custom = sp.EnableCustomBandwidthLimit == constant::SitePlanEnableBandwidthLimit;
      pb.EnableCustomBandwidthLimit = static_cast<int32_t>(constant::SitePlanEnableBandwidthLimit);
      // With 2048 bought, a custom limit of 1024 gives 1024, one of 4096 gives 2048, and none
      // gives 2048. The flag is set in all three cases so that the receiver applies the value.
      pb.CustomBandwidthLimit = custom ? std::min(sp.CustomBandwidthLimit, sp.Bandwidth) : sp.Bandwidth;
    }
    out.push_back(pb);
  }
  return out;
}

std::vector<std::pair<snowflake::SFID, int64_t>> NotePlanLimitChange(const Context& tx, repo::SitePlanRepo& site_plans,
                                                                     data::Outbox& outbox, snowflake::SFID plan) {
  std::vector<std::pair<snowflake::SFID, int64_t>> notes;
  for (const auto& b : CurrentPlanBindings(tx, site_plans, plan))
    notes.emplace_back(b.SiteID, outbox.Add(tx, data::OutboxKind::SiteChange, b.SiteID, 0));
  return notes;
}

}  // namespace qv::aggr
