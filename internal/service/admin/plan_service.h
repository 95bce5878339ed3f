#pragma once
// The administrators' plan service, and the conversions between the plan messages and the use
// case's values (shared with the customers' service).
#include "api/admin/plan/v1/plan.h"
#include "internal/biz/plan_usecase.h"
#include "internal/biz/req/plan.h"
#include "internal/biz/res/plan.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

// Request messages to inner requests (no failure; ids that are no decimal number read as 0).
req::PlanAddReq ToInnerPlanAddReq(const api::admin::plan::v1::AddPlanRequest& r);
req::PlanUpdateReq ToInnerPlanUpdateReq(const api::admin::plan::v1::UpdatePlanRequest& r);
req::PlanGetReq ToInnerPlanGetReq(const api::admin::plan::v1::GetPlanRequest& r);
req::PlanQueryReq ToInnerPlanQueryReq(const api::admin::plan::v1::QueryPlanRequest& r);
// The details of a request: the member that is set, or none.
entity::PlanDetails ToInnerPlanDetails(const api::admin::plan::v1::Details& d);

api::admin::plan::v1::AddPlanResponse ToPbPlanAddResponse(const res::PlanInfo& p);
api::admin::plan::v1::UpdatePlanResponse ToPbPlanUpdateResponse(const res::PlanInfo& p);
api::admin::plan::v1::GetPlanResponse ToPbPlanGetResponse(const res::PlanInfo& p);
api::admin::plan::v1::QueryPlanResponse ToPbPlanQueryResponse(int64_t total, int64_t count,
                                                              const std::vector<res::PlanInfo>& list);

class PlanService final : public api::admin::plan::v1::PlanServiceHTTPServer {
 public:
  explicit PlanService(biz::PlanUseCase& uc) : uc_(uc) {}

  api::admin::plan::v1::AddPlanResponse AddPlan(const Context& ctx,
                                                const api::admin::plan::v1::AddPlanRequest& req) override;
  api::admin::plan::v1::NullResponse DeletePlan(const Context& ctx,
                                                const api::admin::plan::v1::DeletePlanRequest& req) override;
  api::admin::plan::v1::GetPlanResponse GetPlan(const Context& ctx,
                                                const api::admin::plan::v1::GetPlanRequest& req) override;
  api::admin::plan::v1::QueryPlanResponse QueryByRegion(const Context& ctx,
                                                        const api::admin::plan::v1::QueryByRegionRequest& req) override;
  api::admin::plan::v1::QueryPlanResponse QueryPlan(const Context& ctx,
                                                    const api::admin::plan::v1::QueryPlanRequest& req) override;
  api::admin::plan::v1::UpdatePlanResponse UpdatePlan(const Context& ctx,
                                                      const api::admin::plan::v1::UpdatePlanRequest& req) override;

 private:
  biz::PlanUseCase& uc_;
};

// The plans of a region for either listener: "未指定区域" (not logged) for a missing region id.
api::admin::plan::v1::QueryPlanResponse QueryPlansByRegion(biz::PlanUseCase& uc, const Context& ctx,
                                                           const std::string& region_id);

// Adds to the admin registry the routes of the PlanService (the caller owns it): six routes.
void RegisterPlanAdminRoutes(server::http::Handlers& admin, PlanService& svc);

}  // namespace qv::service::admin
