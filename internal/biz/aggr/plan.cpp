/*
 * Checks changes to plans before they reach the plan store, and announces those that alter limits.
 * Update reads the plan before and after its write and lets LimitChange compare the two; a
 * difference is noted in the outbox inside the transaction and published on the bus after it.
 * Rules that are broken are thrown as PlainError.
 */
#include "internal/biz/aggr/plan.h"

#include "internal/biz/aggr/plan_limit.h"

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "internal/constant/texts/errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

// Throws when the plan holds details of another kind or a zero bandwidth. The reference points
// into p, so it is valid only as long as that plan.
const entity::PlanFreeDetails& FreeDetailsOf(const entity::Plan& p) {
  const auto* f = std::get_if<entity::PlanFreeDetails>(&p.Details);
  if (!f) throw PlainError(constant::plain::TypeInferenceFailed);
  if (f->Bandwidth == 0) throw PlainError(constant::plain::FreePlanNeedsBandwidthLimit);
  return *f;
}

}  // namespace

// Bandwidth is compared only when the old plan was free; otherwise the event carries 0 for it. A
// free plan going from 1024 to 2048 gives LimitBandwidth 2048, with the other two limits sent as
// they now stand.
std::optional<cmd::PlanLimit> LimitChange(const entity::Plan& old_plan, const entity::Plan& new_plan) {
  bool changed = false;
  int64_t bandwidth = 0;
  if (old_plan.IsFreePlan()) {
    const auto& now = FreeDetailsOf(new_plan);
    const auto& before = FreeDetailsOf(old_plan);
    bandwidth = now.Bandwidth;
    changed = now.Bandwidth != before.Bandwidth;
  }
  // A new value of 0 does not count as a change: 3600 to 7200 gives an event, 3600 to 0 alone
  // gives none.
  if (new_plan.LimitCacheTTL != 0 && new_plan.LimitCacheTTL != old_plan.LimitCacheTTL) changed = true;
  if (new_plan.LimitFileSize != 0 && new_plan.LimitFileSize != old_plan.LimitFileSize) changed = true;
  if (!changed) return std::nullopt;
  return cmd::PlanLimit{.PlanID = new_plan.ID,
                        .LimitBandwidth = bandwidth,
                        .LimitCacheTTL = new_plan.LimitCacheTTL,
                        .LimitFileSize = new_plan.LimitFileSize};
}

entity::Plan PlanBase::Add(const Context& ctx, const cmd::PlanAddCmd& c) {
  if (constant::Currency() == constant::SystemCurrencyUnset) throw PlainError(constant::plain::PricingCurrencyUnset);
  // Free plans skip the region check.
  if (!c.IsFreePlan() && !regions_.IsExisted(ctx, c.RegionID)) throw PlainError(constant::plain::RegionGone);
  return plans_.Add(ctx, c);
}

entity::Plan PlanBase::Update(const Context& ctx, const cmd::PlanUpdateCmd& c) {
  std::optional<entity::Plan> old_plan;
  try {
    // Read before the write, because the old limits are gone from the store afterwards.
    old_plan = plans_.Get(ctx, {.ID = c.ID});
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw;
  }
  if (!old_plan) throw PlainError(constant::plain::OriginalPlanNotFound);
  std::optional<entity::Plan> new_plan;
  std::optional<cmd::PlanLimit> change;
  data_.ExecTx(ctx, [&](const Context& tx) {
    plans_.Update(tx, c);
    // Reads through tx to see the row just written, which is not committed yet.
    new_plan = plans_.Get(tx, {.ID = c.ID});
    if (!new_plan) throw PlainError(constant::plain::OriginalPlanNotFound);
    try {
      // An exception from the comparison leaves the transaction too, so the plan keeps its old
      // values.
      change = LimitChange(*old_plan, *new_plan);
    } catch (const std::exception& e) {
      log::Error(e.what());
      throw;
    }
    // The nodes get the new limits also when the process dies before the event reached them.
    if (change) change->Notes = NotePlanLimitChange(tx, site_plans_, outbox_, c.ID);
  });
  // Published only once ExecTx has returned, so a handler never acts on limits that were rolled
  // back.
  if (change) bus_.Publish({std::string(eventbus::kTopicPlanLimitChanged), *change});
  return std::move(*new_plan);
}

repo::ListResult<entity::Plan> PlanBase::QueryByRegion(const Context& ctx, snowflake::SFID region_id) {
  if (region_id == 0) {
    std::optional<entity::Region> def;
    try {
      def = regions_.GetDefault(ctx);
    } catch (const std::exception& e) {
      log::Error(e.what());
      throw;
    }
    // Without a default region there is no region to list: the store refuses region 0.
    if (def) region_id = def->ID;
  }
  return plans_.QueryPlanByRegion(ctx, region_id);
}

void PlanBase::DeleteByID(const Context& ctx, snowflake::SFID id) {
  // A query takes one status, hence two rounds. Only the total is looked at, so one row is enough.
  for (auto status : {constant::SitePlanStatusActive, constant::SitePlanStatusHangUp}) {
    auto used = site_plans_.Query(ctx, {.PlanID = id, .Status = status, .QueryBase = {.Limit = 1}});
    if (used.total > 0) throw PlainError(constant::plain::PlanInUse);
  }
  plans_.Delete(ctx, {id});
}

}  // namespace qv::aggr
