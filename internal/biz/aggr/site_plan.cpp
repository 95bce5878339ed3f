#include "internal/biz/aggr/site_plan.h"

#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

using namespace constant;

void SitePlanBase::GetCurrentFillPlanInfo(const Context& ctx, snowflake::SFID site_id,
                                          res::SitePlanBindInfoWithPlan& out) {
  auto fail = [](const PlainText& row) {
    log::Error(row.text);
    throw PlainError(row);
  };
  std::optional<entity::SitePlan> sp;
  std::optional<entity::Plan> plan;
  try {
    sp = site_plans_.GetCurrent(ctx, site_id);
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw;
  }
  if (!sp) fail(plain::SitePlanBindingNotFound);
  try {
    plan = plans_.Get(ctx, {.ID = sp->PlanID});
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw;
  }
  if (!plan) fail(plain::PlanNotFound);
  out.BindInfo = {.Id = sp->ID,
                  .SiteId = sp->SiteID,
                  .PlanId = sp->PlanID,
                  .PlanType = sp->PlanType,
                  .IsRenew = sp->IsRenew,
                  .NumDays = sp->NumDays,
                  .Bandwidth = sp->Bandwidth,
                  .ExpireAt = sp->ExpireAt,
                  .EnableCustomBandwidthLimit = sp->EnableCustomBandwidthLimit,
                  .CustomBandwidthLimit = sp->CustomBandwidthLimit,
                  .IsCurrent = sp->Row().IsCurrent};
  out.PlanInfo = {};
  out.PlanInfo.PlanBaseInfo.ID = plan->ID;
  out.PlanInfo.PlanBaseInfo.Name = plan->Name;
  out.PlanInfo.PlanBaseInfo.Type = plan->Type;
  out.PlanInfo.Details = plan->Details;
  out.PlanInfo.LimitFileSize = plan->LimitFileSize;
  out.PlanInfo.LimitCacheTTL = plan->LimitCacheTTL;
}

SitePlanUpdateResult SitePlanBase::UpdateByID(const Context& ctx, cmd::SitePlanUpdateCmd c) {
  std::optional<entity::SitePlan> sp;
  try {
    sp = site_plans_.GetByID(ctx, c.ID);
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw ErrorData;
  }
  if (!sp) throw ErrorNotExists;
  if (c.Bandwidth == 0) c.Bandwidth = sp->Bandwidth;
  if (c.EnableCustomBandwidthLimit == 0) c.EnableCustomBandwidthLimit = sp->EnableCustomBandwidthLimit;
  if (c.CustomBandwidthLimit == 0) c.CustomBandwidthLimit = sp->CustomBandwidthLimit;

  SitePlanUpdateResult out{.NeedNoticeNode = c.EnableCustomBandwidthLimit != sp->EnableCustomBandwidthLimit,
                           .SiteID = sp->SiteID};
  const bool limit_on = c.EnableCustomBandwidthLimit == SitePlanEnableBandwidthLimit;
  if (sp->IsBandwidthPlan()) {
    if (c.Bandwidth != sp->Bandwidth) out.NeedNoticeNode = true;
    if (limit_on && c.CustomBandwidthLimit > c.Bandwidth) c.CustomBandwidthLimit = c.Bandwidth;
  } else if (sp->IsFreePlan()) {
    std::optional<entity::Plan> plan;
    try {
      plan = plans_.Get(ctx, {.ID = sp->PlanID});
    } catch (const std::exception& e) {
      log::Error(e.what());
      throw ErrorData;
    }
    if (!plan) throw ErrorNotExists;
    const auto* free = std::get_if<entity::PlanFreeDetails>(&plan->Details);
    if (!free) throw ErrorData.WithDetail("free plan without free details");
    if (limit_on && c.CustomBandwidthLimit > free->Bandwidth) c.CustomBandwidthLimit = free->Bandwidth;
  }
  if (c.CustomBandwidthLimit != sp->CustomBandwidthLimit) out.NeedNoticeNode = true;
  if (out.NeedNoticeNode) log::Debug(fmt::format("站点{},带宽限制变动", sp->SiteID));
  site_plans_.UpdateByID(ctx, c);
  return out;
}

std::optional<entity::SitePlan> SitePlanBase::GetUnAbandonedBandwidthBindByRegion(const Context& ctx,
                                                                                  snowflake::SFID site_id,
                                                                                  snowflake::SFID region_id) {
  auto plan = plans_.Get(ctx, {.RegionID = region_id, .Type = PlanBandwidth});
  if (!plan) return std::nullopt;
  return site_plans_.GetUnAbandonedBindByPlan(ctx, site_id, plan->ID);
}

std::optional<entity::SitePlan> SitePlanBase::GetValidBandwidthBindByRegion(const Context& ctx, snowflake::SFID site_id,
                                                                            snowflake::SFID region_id) {
  auto sp = GetUnAbandonedBandwidthBindByRegion(ctx, site_id, region_id);
  if (!sp || sp->IsAlmostExpire(0, clock_.NowUnix())) return std::nullopt;
  return sp;
}

void SitePlanBase::SetIsAbandonedBySiteId(const Context& ctx, snowflake::SFID site_id) {
  for (const auto& sp : site_plans_.GetUnAbandonedBindsBySiteId(ctx, site_id)) site_plans_.SetIsAbandonedById(ctx, sp.ID);
}

}  // namespace qv::aggr
