/*
 * Serves plan reads and writes and attaches the region's name to each plan returned. Single plans
 * go through ToPlanInfo, which throws when the region cannot be resolved; lists go through
 * ToQueryRes, which drops such plans so that one bad row does not fail the page. Both build the
 * answer with InfoOf.
 */
#include "internal/biz/plan_usecase.h"

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/log/log.h"

namespace qv::biz {

namespace {

res::PlanInfo InfoOf(const entity::Plan& p, std::string region_name) {
  res::PlanInfo out;
  out.PlanBaseInfo = {.ID = p.ID,
                      .Name = p.Name,
                      .Type = p.Type,
                      .RegionID = p.RegionID,
                      .RegionName = std::move(region_name),
                      .CreatedAt = p.CreatedAt,
                      .UpdatedAt = p.UpdatedAt};
  out.Details = p.Details;
  out.LimitFileSize = p.LimitFileSize;
  out.LimitCacheTTL = p.LimitCacheTTL;
  return out;
}

// A free plan may have no region; any other plan must have one.
bool NeedsRegion(const entity::Plan& p) { return !p.IsFreePlan(); }

}  // namespace

// A free plan with region id 0 skips the lookup and gets an empty region name. A free plan that
// does name a region is still checked, and fails if that region is gone.
res::PlanInfo PlanUseCase::ToPlanInfo(const Context& ctx, const entity::Plan& plan) {
  if (NeedsRegion(plan) && plan.RegionID == 0) throw PlainError(constant::plain::RegionInfoMissing);
  std::string name;
  if (plan.RegionID != 0) {
    auto region = regions_.Get(ctx, {plan.RegionID});
    if (region.ID == 0) throw constant::ErrorRegionNotFound;
    name = region.Name;
  }
  return InfoOf(plan, std::move(name));
}

res::PlanQueryRes PlanUseCase::ToQueryRes(const Context& ctx, const repo::ListResult<entity::Plan>& plans) {
  std::vector<snowflake::SFID> ids;
  for (const auto& p : plans.list)
    if (p.RegionID != 0) ids.push_back(p.RegionID);
  std::unordered_map<snowflake::SFID, std::string> names;
  // Regions that no longer exist are simply absent from `names`, which is how the loop below
  // recognises them.
  for (auto& r : regions_.GetByIDs(ctx, ids)) names.emplace(r.ID, std::move(r.Name));
  res::PlanQueryRes out;
  out.Total = plans.total;
  for (const auto& p : plans.list) {
    if (NeedsRegion(p) && p.RegionID == 0) continue;
    std::string name;
    if (p.RegionID != 0) {
      auto it = names.find(p.RegionID);
      if (it == names.end()) continue;
      name = it->second;
    }
    out.List.push_back(InfoOf(p, std::move(name)));
  }
  // Count is what is shown and Total what the query reported: of three plans on a page with one
  // region deleted, Count is 2 while Total stays as it was.
  out.Count = static_cast<int64_t>(out.List.size());
  return out;
}

res::PlanAddRes PlanUseCase::AddPlan(const Context& ctx, const req::PlanAddReq& r) {
  auto plan = plans_.NewPlanBase()->Add(ctx, r.PlanAddCmd);
  // An id of 0 marks a plan that was not stored.
  if (plan.ID == 0) throw PlainError(constant::plain::PlanQueryFailed);
  return {ToPlanInfo(ctx, plan)};
}

res::PlanUpdateRes PlanUseCase::UpdatePlan(const Context& ctx, const req::PlanUpdateReq& r) {
  // Read first because the update needs the stored type; an unknown id stops here before anything
  // is written.
  auto stored = plans_.Repo().Get(ctx, {.ID = r.PlanUpdateCmd.ID});
  if (!stored) throw PlainError(constant::plain::PlanQueryFailed);
  // The request is const, so the type is replaced in a copy, and whatever type the client sent is
  // ignored.
  cmd::PlanUpdateCmd c = r.PlanUpdateCmd;
  c.Type = stored->Type;
  auto plan = plans_.NewPlanBase()->Update(ctx, c);
  return {ToPlanInfo(ctx, plan)};
}

res::PlanGetRes PlanUseCase::GetPlan(const Context& ctx, const cmd::PlanGetCmd& c) {
  auto plan = plans_.Repo().Get(ctx, c);
  if (!plan) throw PlainError(constant::plain::PlanInfoUnset);
  return {ToPlanInfo(ctx, *plan)};
}

res::PlanQueryRes PlanUseCase::QueryPlan(const Context& ctx, const req::PlanQueryReq& r) {
  return ToQueryRes(ctx, plans_.NewPlanBase()->Query(ctx, r.PlanQueryCmd));
}

void PlanUseCase::DeletePlan(const Context& ctx, snowflake::SFID id) { plans_.NewPlanBase()->DeleteByID(ctx, id); }

res::PlanQueryRes PlanUseCase::QueryByRegion(const Context& ctx, snowflake::SFID region_id) {
  repo::ListResult<entity::Plan> plans;
  // Only the query is logged here; the bare `throw` passes on the same exception with its type
  // intact, so callers can still tell errors apart.
  try {
    plans = plans_.NewPlanBase()->QueryByRegion(ctx, region_id);
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw;
  }
  return ToQueryRes(ctx, plans);
}

}  // namespace qv::biz
