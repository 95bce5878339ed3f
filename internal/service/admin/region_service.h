/*
 * Declares the handlers behind the administrators' region routes, as overrides of the generated
 * server interface, and the function that puts them in the route registry. The handlers share one
 * use case, which the service refers to but does not own.
 */
#pragma once
// The administrators' region service.
#include "api/admin/region/v1/region.h"
#include "internal/biz/region_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

// The class is final and implements the interface that route registration takes, so a new
// operation starts in that interface and is overridden here.
class RegionService final : public api::admin::region::v1::RegionServiceHTTPServer {
 public:
  explicit RegionService(biz::RegionUseCase& uc) : uc_(uc) {}

  api::admin::region::v1::NullReply CacheClear(const Context& ctx,
                                               const api::admin::region::v1::CacheClearRequest& req) override;
  api::admin::region::v1::CreateRegionResponse CreateRegion(
      const Context& ctx, const api::admin::region::v1::CreateRegionRequest& req) override;
  jsonx::Empty DeleteRegion(const Context& ctx, const api::admin::region::v1::DeleteRegionRequest& req) override;
  api::admin::region::v1::GetRegionResponse GetRegion(const Context& ctx,
                                                      const api::admin::region::v1::GetRegionRequest& req) override;
  api::admin::region::v1::ListRegionResponse ListRegion(const Context& ctx,
                                                        const api::admin::region::v1::ListRegionRequest& req) override;
  api::admin::region::v1::NullReply UpdateRegion(const Context& ctx,
                                                 const api::admin::region::v1::UpdateRegionRequest& req) override;

 private:
  // Held by reference, so the use case must outlive the service, and the service cannot be
  // reassigned to another one.
  biz::RegionUseCase& uc_;
};

// Adds to the admin registry the routes of the RegionService (the caller owns it): six routes.
void RegisterRegionAdminRoutes(server::http::Handlers& admin, RegionService& svc);

}  // namespace qv::service::admin
