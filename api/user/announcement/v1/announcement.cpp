/*
 * Binds the announcement list to a GET path and the Bullet call to a POST path, and returns the
 * finished routes.
 */
#include "api/user/announcement/v1/announcement.h"

namespace qv::api::user::announcement::v1 {

std::vector<common::BoundRoute> RegisterAnnouncementServerHTTPServer(AnnouncementServerHTTPServer& srv) {
  using S = AnnouncementServerHTTPServer;
  common::RouteTable<S> t("/api.user.announcement.v1.AnnouncementServer/", srv);
  t.Get("/api/v1/announcement/query", "ListAnnouncement", &S::ListAnnouncement);
  t.Post("/api/v1/announcement/bullet", "Bullet", &S::Bullet);
  // Routes() consumes t, so add routes above this line.
  return std::move(t).Routes();
}

}  // namespace qv::api::user::announcement::v1
