#pragma once
// The customers' announcement service: what the caller may see, and read marks.
#include "api/user/announcement/v1/announcement.h"
#include "internal/biz/announcement_usecase.h"
#include "internal/server/http/handlers.h"
#include "pkg/clock/clock.h"

namespace qv::service::users {

class AnnouncementServer final : public api::user::announcement::v1::AnnouncementServerHTTPServer {
 public:
  AnnouncementServer(biz::AnnouncementUseCase& uc, const Clock& clock) : uc_(uc), clock_(clock) {}

  jsonx::Empty Bullet(const Context& ctx, const api::user::announcement::v1::BulletRequest& req) override;
  api::user::announcement::v1::ListAnnouncementResponse ListAnnouncement(
      const Context& ctx, const api::user::announcement::v1::ListAnnouncementRequest& req) override;

 private:
  biz::AnnouncementUseCase& uc_;
  const Clock& clock_;
};

// Adds to the customer registry the routes of the AnnouncementServer (the caller owns it): two routes.
void RegisterAnnouncementCustomerRoutes(server::http::Handlers& user, AnnouncementServer& svc);

}  // namespace qv::service::users
