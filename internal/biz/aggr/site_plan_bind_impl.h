/*
 * Gathers the repositories, helpers and clock that the engine's methods reach through p_, with two
 * lookups that answer a zero id without a query. The references are borrowed and must outlive the
 * engine, while the unique_ptr members belong to it and are destroyed with it.
 */
#pragma once
// The binding engine's members, shared by its source files.
#include <memory>
#include <optional>

#include "internal/biz/aggr/bill.h"
#include "internal/biz/aggr/cost_access_record.h"
#include "internal/biz/aggr/news.h"
#include "internal/biz/aggr/plan.h"
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/aggr/site_plan_bind.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/constant/plain_errors.h"
#include "pkg/errors/error.h"

namespace qv::aggr {

struct SitePlanBindEngine::Impl {
  data::TransactionRepo& transaction;
  std::unique_ptr<SitePlanBase> sitePlanBase;
  const SitePlanBindFactory& factory;
  repo::SitePlanRepo& sitePlans;
  repo::UserRepo& users;
  SitePlanSites& sites;
  repo::SiteRepo& siteRepo;
  WalletBase& walletBase;
  std::unique_ptr<BillBase> billBase;
  std::unique_ptr<CostAccessRecordBase> costAccessBase;
  std::unique_ptr<PlanBase> planBase;
  repo::PlanRepo& planRepo;
  std::unique_ptr<NewsBase> newsBase;
  repo::RegionRepo& regions;
  const Clock& clock;

  int64_t Now() const { return clock.NowUnix(); }

  // Callers compare the returned ID with 0 to detect a missing site, so the default Site stands
  // for "none".
  entity::Site GetSite(const Context& ctx, snowflake::SFID id) const {
    return id == 0 ? entity::Site() : siteRepo.GetSiteByID(ctx, id);
  }
  // A plan id left at 0 reaches callers as an empty optional.
  std::optional<entity::Plan> GetPlan(const Context& ctx, snowflake::SFID id) const {
    if (id == 0) return std::nullopt;
    return planRepo.Get(ctx, {.ID = id});
  }
};

}  // namespace qv::aggr
