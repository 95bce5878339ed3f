/*
 * Serves customers their announcements and records the ones they dismiss as bullets. A listing
 * fixes the status, the time window and the user itself and takes only paging, keyword and date
 * ranges from the request.
 */
#include "internal/service/users/announcement_service.h"

#include "internal/constant/plain_errors.h"
#include "internal/data/db/paging.h"
#include "pkg/context/caller.h"
#include "pkg/convert/convert.h"

namespace qv::service::users {

namespace v1 = api::user::announcement::v1;

namespace {

v1::ListAnnouncementResponse AnnouncementToUserListAnnouncementResponse(const std::vector<entity::Announcement>& rows) {
  v1::ListAnnouncementResponse out;
  for (const auto& a : rows)
    out.list.push_back({convert::FidToString(a.ID), a.Title, a.Content, a.CreatedAt, a.UpdatedAt, a.Priority});
  out.count = static_cast<int64_t>(out.list.size());
  return out;
}

}  // namespace

v1::ListAnnouncementResponse AnnouncementServer::ListAnnouncement(const Context& ctx,
                                                                  const v1::ListAnnouncementRequest& req) {
  // The sort field is checked against the announcement record before it enters the query.
  data::CheckSort<pobj::Announcement>(req.sort);
  cmd::AnnouncementQueryCmd c;
  c.Query = {.Limit = req.limit, .Offset = req.offset, .Sort = req.sort, .Order = req.order};
  c.Status = cmd::kAnnouncementShown;
  // One clock reading fills both bounds, so start and end are judged at the same instant.
  const int64_t now = clock_.NowUnix();
  c.EffectFromAt = now;
  c.EffectToAt = now;
  c.Keyword = req.keyword;
  c.CreatedFrom = req.created_from;
  c.CreatedTo = req.created_to;
  c.UpdatedFrom = req.updated_from;
  c.UpdatedTo = req.updated_to;
  const int64_t user_id = caller::UserIDFrom(ctx);
  if (user_id == 0) throw PlainError(constant::plain::UserIDMissing);
  // The bullet filter is set only on request; c.UserID is set either way.
  if (req.bullet) c.BulletUserID = user_id;
  c.UserID = user_id;
  auto res = uc_.Query(ctx, c);
  auto out = AnnouncementToUserListAnnouncementResponse(res.list);
  // The converter sets count to the rows returned, while total comes from the query.
  out.total = res.total;
  return out;
}

jsonx::Empty AnnouncementServer::Bullet(const Context& ctx, const v1::BulletRequest& req) {
  uc_.AddBullet(ctx, cmd::AnnouncementBulletCmd{.UserID = caller::UserIDFrom(ctx),
                                                .AnnouncementID = convert::StringToFID(req.id)});
  return {};
}

void RegisterAnnouncementCustomerRoutes(server::http::Handlers& user, AnnouncementServer& svc) {
  user.Add(v1::RegisterAnnouncementServerHTTPServer(svc));
}

}  // namespace qv::service::users
