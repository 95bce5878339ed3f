#include "internal/biz/aggr/site_binding.h"

#include "internal/biz/aggr/site_plan.h"
#include "pkg/errors/error.h"

namespace qv::aggr {

namespace {

class SitePlanBaseBinder final : public SitePlanBinder {
 public:
  explicit SitePlanBaseBinder(const SitePlanFactory& f) : f_(f) {}

  void NewBind(const Context&, const cmd::SitePlanBindCmd&) override { throw PlainError("套餐绑定服务不可用"); }
  void UpdateBind(const Context&, const cmd::SitePlanUpdateBindCmd&) override {
    throw PlainError("套餐绑定服务不可用");
  }

  SitePlanLimits GetCurrentPlan(const Context& ctx, SFID site_id) override {
    res::SitePlanBindInfoWithPlan info;
    f_.NewSitePlanBase()->GetCurrentFillPlanInfo(ctx, site_id, info);
    const auto& plan = info.PlanInfo;
    SitePlanLimits out{.PlanType = plan.PlanBaseInfo.Type,
                       .LimitFileSize = plan.LimitFileSize,
                       .LimitCacheTTL = plan.LimitCacheTTL};
    if (const auto* bw = std::get_if<entity::PlanBandwidthDetails>(&plan.Details))
      out.PlanBandwidth = bw->Base.Bandwidth;
    if (const auto* free = std::get_if<entity::PlanFreeDetails>(&plan.Details)) out.PlanBandwidth = free->Bandwidth;
    return out;
  }

 private:
  const SitePlanFactory& f_;
};

}  // namespace

std::unique_ptr<SitePlanBinder> NewSitePlanBaseBinder(const SitePlanFactory& site_plans) {
  return std::make_unique<SitePlanBaseBinder>(site_plans);
}

}  // namespace qv::aggr
