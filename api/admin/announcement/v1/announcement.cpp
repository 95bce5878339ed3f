/*
 * Binds the announcement handlers to their URL paths, with the three changes on POST and the
 * listing on GET, and hands the finished table back to the caller.
 */
#include "api/admin/announcement/v1/announcement.h"

namespace qv::api::admin::announcement::v1 {

std::vector<common::BoundRoute> RegisterAnnouncementServerHTTPServer(AnnouncementServerHTTPServer& srv) {
  using S = AnnouncementServerHTTPServer;
  common::RouteTable<S> t("/api.admin.announcement.v1.AnnouncementServer/", srv);
  t.Post("/api/v1/announcement/create", "CreateAnnouncement", &S::CreateAnnouncement);
  t.Post("/api/v1/announcement/update", "UpdateAnnouncement", &S::UpdateAnnouncement);
  t.Post("/api/v1/announcement/delete", "DeleteAnnouncement", &S::DeleteAnnouncement);
  t.Get("/api/v1/announcement/query", "ListAnnouncement", &S::ListAnnouncement);
  // Routes() is called on an rvalue, so t is given up here and must not be used afterwards.
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::announcement::v1
