#pragma once
// The site-plan aggregate over the binding store and the plan store, and its factory.
#include <memory>
#include <optional>
#include <vector>

#include "internal/model/entity/site_plan.h"
#include "internal/model/cmd/site_plan.h"
#include "internal/biz/res/site_plan.h"
#include "internal/data/db/data.h"
#include "internal/repo/plan_repo.h"
#include "internal/repo/site_plan_repo.h"
#include "pkg/clock/clock.h"

namespace qv::aggr {

// What SitePlanBase::UpdateByID changed: whether the site's nodes need their bandwidth limit
// again, and the binding's site.
struct SitePlanUpdateResult {
  bool NeedNoticeNode = false;
  snowflake::SFID SiteID = 0;
};

class SitePlanBase {
 public:
  SitePlanBase(repo::SitePlanRepo& site_plans, repo::PlanRepo& plans, const Clock& clock)
      : site_plans_(site_plans), plans_(plans), clock_(clock) {}

  snowflake::SFID Add(const Context& ctx, const cmd::SitePlanAddCmd& c) { return site_plans_.Add(ctx, c); }
  std::optional<entity::SitePlan> GetByID(const Context& ctx, snowflake::SFID id) { return site_plans_.GetByID(ctx, id); }
  std::optional<entity::SitePlan> GetCurrent(const Context& ctx, snowflake::SFID site_id) {
    return site_plans_.GetCurrent(ctx, site_id);
  }
  std::vector<entity::SitePlan> GetUnAbandonedHangup(const Context& ctx, snowflake::SFID site_id) {
    return site_plans_.GetUnAbandonedHangup(ctx, site_id);
  }
  std::optional<entity::SitePlan> GetUnAbandonedBindByPlan(const Context& ctx, snowflake::SFID site_id,
                                                           snowflake::SFID plan_id) {
    return site_plans_.GetUnAbandonedBindByPlan(ctx, site_id, plan_id);
  }
  repo::ListResult<entity::SitePlan> Query(const Context& ctx, const cmd::SitePlanQueryCmd& c) {
    return site_plans_.Query(ctx, c);
  }
  std::vector<snowflake::SFID> QueryAllSites(const Context& ctx) { return site_plans_.QueryAllSites(ctx); }
  void SetIsAbandonedById(const Context& ctx, snowflake::SFID id) { site_plans_.SetIsAbandonedById(ctx, id); }
  void RiseUp(const Context& ctx, snowflake::SFID id, const cmd::SitePlanCustomParam& custom) {
    site_plans_.RiseUp(ctx, id, custom);
  }

  // The site's current binding and its plan (deleted plans too). Plain failures
  // "未查询到站点套餐绑定信息" and "未查询到套餐信息"; `out` is left empty on any failure.
  void GetCurrentFillPlanInfo(const Context& ctx, snowflake::SFID site_id, res::SitePlanBindInfoWithPlan& out);
  // Completes the command from the stored binding (a custom limit never above what the binding
  // allows) and writes it. ErrorNotExists without binding (or, for a free binding, plan);
  // ErrorData when a read fails.
  SitePlanUpdateResult UpdateByID(const Context& ctx, cmd::SitePlanUpdateCmd c);
  // The site's newest un-abandoned binding of the region's bandwidth plan.
  std::optional<entity::SitePlan> GetUnAbandonedBandwidthBindByRegion(const Context& ctx, snowflake::SFID site_id,
                                                                      snowflake::SFID region_id);
  // The same while it has not expired.
  std::optional<entity::SitePlan> GetValidBandwidthBindByRegion(const Context& ctx, snowflake::SFID site_id,
                                                                snowflake::SFID region_id);
  // Abandons every un-abandoned binding of the site, newest first; stops at the first failure.
  void SetIsAbandonedBySiteId(const Context& ctx, snowflake::SFID site_id);

 private:
  repo::SitePlanRepo& site_plans_;
  repo::PlanRepo& plans_;
  const Clock& clock_;
};

// The binding engine's own factories join this one with the engine.
class SitePlanFactory {
 public:
  SitePlanFactory(data::TransactionRepo& transaction, repo::SitePlanRepo& site_plans, repo::PlanRepo& plans,
                  const Clock& clock)
      : transaction_(transaction), site_plans_(site_plans), plans_(plans), clock_(clock) {}

  std::unique_ptr<SitePlanBase> NewSitePlanBase() const {
    return std::make_unique<SitePlanBase>(site_plans_, plans_, clock_);
  }
  data::TransactionRepo& Transaction() const { return transaction_; }
  repo::SitePlanRepo& SitePlans() const { return site_plans_; }
  repo::PlanRepo& Plans() const { return plans_; }

 private:
  data::TransactionRepo& transaction_;
  repo::SitePlanRepo& site_plans_;
  repo::PlanRepo& plans_;
  const Clock& clock_;
};

}  // namespace qv::aggr
