#pragma once
// The plan use case behind the admin plan routes and the customers' plans of a region.
#include <optional>
#include <unordered_map>
#include <vector>

#include "internal/biz/aggr/plan.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/req/plan.h"
#include "internal/biz/res/plan.h"
#include "internal/repo/region_repo.h"

namespace qv::biz {

class PlanUseCase {
 public:
  PlanUseCase(repo::RegionRepo& regions, const aggr::PlanFactory& plans, const aggr::SitePlanFactory& site_plans)
      : regions_(regions), plans_(plans), site_plans_(site_plans) {}

  res::PlanAddRes AddPlan(const Context& ctx, const req::PlanAddReq& r);
  // The type is the stored plan's: neither type nor region changes here.
  res::PlanUpdateRes UpdatePlan(const Context& ctx, const req::PlanUpdateReq& r);
  // "套餐信息未设置" when nothing matches.
  res::PlanGetRes GetPlan(const Context& ctx, const cmd::PlanGetCmd& c);
  // Plans that cannot be shown (no region) are left out of the list but counted in Total.
  res::PlanQueryRes QueryPlan(const Context& ctx, const req::PlanQueryReq& r);
  void DeletePlan(const Context& ctx, snowflake::SFID id);
  res::PlanQueryRes QueryByRegion(const Context& ctx, snowflake::SFID region_id);
  // The plan with its region's name: "缺失区域信息" for a plan of no region that is not free,
  // ErrorRegionNotFound when its region is gone.
  res::PlanInfo ToPlanInfo(const Context& ctx, const entity::Plan& plan);

 private:
  // One region read for the whole list.
  res::PlanQueryRes ToQueryRes(const Context& ctx, const repo::ListResult<entity::Plan>& plans);

  repo::RegionRepo& regions_;
  const aggr::PlanFactory& plans_;
  const aggr::SitePlanFactory& site_plans_;
};

}  // namespace qv::biz
