/*
 * Declares the HTTP-facing announcement handlers as overrides of the API's server interface, each
 * working through one shared use case. The service is built from that use case first and then
 * passed to the registration function, which adds its routes to the admin registry.
 */
#pragma once
// The administrators' announcement service.
#include "api/admin/announcement/v1/announcement.h"
#include "internal/biz/announcement_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

// A free function, so a row can be converted without a service object.
api::admin::announcement::v1::AnnouncementInfo AnnouncementToAnnouncementInfo(const entity::Announcement& a);

class AnnouncementService final : public api::admin::announcement::v1::AnnouncementServerHTTPServer {
 public:
  explicit AnnouncementService(biz::AnnouncementUseCase& uc) : uc_(uc) {}

  api::admin::announcement::v1::AnnouncementInfo CreateAnnouncement(
      const Context& ctx, const api::admin::announcement::v1::CreateAnnouncementRequest& req) override;
  jsonx::Empty DeleteAnnouncement(const Context& ctx,
                                  const api::admin::announcement::v1::DeleteAnnouncementRequest& req) override;
  api::admin::announcement::v1::ListAnnouncementResponse ListAnnouncement(
      const Context& ctx, const api::admin::announcement::v1::ListAnnouncementRequest& req) override;
  api::admin::announcement::v1::AnnouncementInfo UpdateAnnouncement(
      const Context& ctx, const api::admin::announcement::v1::UpdateAnnouncementRequest& req) override;

 private:
  // Not owned: the use case must outlive this service.
  biz::AnnouncementUseCase& uc_;
};

// Adds to the admin registry the routes of the AnnouncementService (the caller owns it): four routes.
void RegisterAnnouncementAdminRoutes(server::http::Handlers& admin, AnnouncementService& svc);

}  // namespace qv::service::admin
