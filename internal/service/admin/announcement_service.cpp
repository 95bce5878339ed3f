/*
 * Translates the administrators' announcement requests into use-case commands and the resulting
 * entities back into API messages. Each handler builds a command, calls the use case held in uc_
 * and converts what comes back; create, update and list share one row conversion, so they show an
 * announcement alike. Ids cross the API as text and are converted to and from the numeric form
 * here.
 */
#include "internal/service/admin/announcement_service.h"

#include <limits>

#include "internal/constant/errors.h"
#include "internal/data/db/paging.h"
#include "pkg/convert/convert.h"

namespace qv::service::admin {

namespace v1 = api::admin::announcement::v1;

namespace {

// A 32-bit request value in the 16-bit command: out of range becomes -1, which every check refuses.
int16_t Narrow16(int32_t v) {
  // A plain cast would wrap instead: 70000 would turn into 4464 and could pass for a real value.
  return v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max() ? int16_t{-1}
                                                                                             : static_cast<int16_t>(v);
}

// Sets count to the number of rows converted; total is left for ListAnnouncement to fill in.
v1::ListAnnouncementResponse AnnouncementToListAnnouncementResponse(const std::vector<entity::Announcement>& rows) {
  v1::ListAnnouncementResponse out;
  for (const auto& a : rows) out.list.push_back(AnnouncementToAnnouncementInfo(a));
  out.count = static_cast<int64_t>(out.list.size());
  return out;
}

}  // namespace

// A field added to the API message must be copied here, or it keeps its default in create, update
// and list replies alike.
v1::AnnouncementInfo AnnouncementToAnnouncementInfo(const entity::Announcement& a) {
  v1::AnnouncementInfo r;
  r.title = a.Title;
  r.content = a.Content;
  r.effect_from_at = a.EffectFromAt;
  r.effect_to_at = a.EffectToAt;
  r.priority = a.Priority;
  r.present = a.Present;
  r.status = a.Status;
  r.id = convert::FidToString(a.ID);
  r.created_at = a.CreatedAt;
  r.updated_at = a.UpdatedAt;
  r.user_group_ids = a.UserGroupIds;
  return r;
}

v1::AnnouncementInfo AnnouncementService::CreateAnnouncement(const Context& ctx,
                                                             const v1::CreateAnnouncementRequest& req) {
  cmd::AnnouncementAddCmd c{.Title = req.title,
                            .Content = req.content,
                            .Priority = req.priority,
                            .Present = Narrow16(req.present),
                            .Status = Narrow16(req.status),
                            .UserGroupIds = req.user_group_ids,
                            .EffectFromAt = req.effect_from_at,
                            .EffectToAt = req.effect_to_at};
  return AnnouncementToAnnouncementInfo(uc_.Add(ctx, c));
}

v1::AnnouncementInfo AnnouncementService::UpdateAnnouncement(const Context& ctx,
                                                             const v1::UpdateAnnouncementRequest& req) {
  // UserGroupId is explicitly left unset; the groups travel in UserGroupIds. No title or present
  // value is put into the command here.
  cmd::AnnouncementUpdateCmd c{.ID = convert::StringToFID(req.id),
                               .Content = req.content,
                               .Priority = req.priority,
                               .Status = req.status,
                               .UserGroupIds = req.user_group_ids,
                               .UserGroupId = std::nullopt,
                               .EffectFromAt = req.effect_from_at,
                               .EffectToAt = req.effect_to_at};
  auto row = uc_.Update(ctx, c);
  // An empty result means there is no row to show, so it must be caught before the dereference
  // below.
  if (!row) throw constant::ErrorNotFound;
  return AnnouncementToAnnouncementInfo(*row);
}

jsonx::Empty AnnouncementService::DeleteAnnouncement(const Context& ctx, const v1::DeleteAnnouncementRequest& req) {
  uc_.Delete(ctx, cmd::AnnouncementDeleteCmd{.ID = convert::StringToFID(req.id)});
  return {};
}

v1::ListAnnouncementResponse AnnouncementService::ListAnnouncement(const Context& ctx,
                                                                   const v1::ListAnnouncementRequest& req) {
  // Checks the requested sort against pobj::Announcement before the query is built, so the use
  // case is not called if the check throws.
  data::CheckSort<pobj::Announcement>(req.sort);
  cmd::AnnouncementQueryCmd c;
  c.Query = {.Limit = req.limit, .Offset = req.offset, .Sort = req.sort, .Order = req.order};
  c.Keyword = req.keyword;
  c.CreatedFrom = req.created_from;
  c.CreatedTo = req.created_to;
  c.UpdatedFrom = req.updated_from;
  c.UpdatedTo = req.updated_to;
  auto res = uc_.Query(ctx, c);
  auto out = AnnouncementToListAnnouncementResponse(res.list);
  // total comes from the query and count from the returned rows: with 10 rows in the list and
  // res.total at 37, the reply has count 10 and total 37.
  out.total = res.total;
  return out;
}

void RegisterAnnouncementAdminRoutes(server::http::Handlers& admin, AnnouncementService& svc) {
  admin.Add(v1::RegisterAnnouncementServerHTTPServer(svc));
}

}  // namespace qv::service::admin
