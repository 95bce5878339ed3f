/*
 * Turns the administrators' help requests into use-case commands and the rows that come back into
 * replies. The id fields arrive as text and are parsed on the way in, then formatted back to text
 * by the one row converter that create, update and list share. Create and update also narrow the
 * priority first, and listing checks its sort column before it builds the query.
 */
#include "internal/service/admin/help_service.h"

#include <limits>

#include "internal/constant/errors.h"
#include "internal/data/db/paging.h"
#include "pkg/convert/convert.h"

namespace qv::service::admin {

namespace v1 = api::admin::help::v1;

namespace {

v1::HelpInfoResponse HelpToHelpInfoResponse(const entity::Help& h) {
  return {h.Title, h.Content, h.Priority, h.Label, convert::FidToString(h.ID), h.CreatedAt, h.UpdatedAt};
}

v1::ListHelpResponse HelpToListAnnouncementResponse(const std::vector<entity::Help>& rows) {
  v1::ListHelpResponse out;
  for (const auto& h : rows) out.list.push_back(HelpToHelpInfoResponse(h));
  // Counts only the rows passed in; the total over all pages is not known here, so ListHelp sets
  // it afterwards.
  out.count = static_cast<int64_t>(out.list.size());
  return out;
}

}  // namespace

int32_t NarrowHelpPriority(int64_t priority) {
  // The range test must run on the 64-bit value, before the cast: 4294967297 cast directly would
  // become 1 and look like a valid priority.
  return priority < std::numeric_limits<int32_t>::min() || priority > std::numeric_limits<int32_t>::max()
             ? -1
             : static_cast<int32_t>(priority);
}

void CheckHelpSort(const std::string& sort) {
  if (!sort.empty() && !data::Sortable(pobj::Help::Table(), sort)) throw constant::ErrorSortIllegal;
}

v1::HelpInfoResponse HelpService::CreateHelp(const Context& ctx, const v1::HelpRequest& req) {
  cmd::HelpAddCmd c{
      .Title = req.title, .Content = req.content, .Label = req.label, .Priority = NarrowHelpPriority(req.priority)};
  return HelpToHelpInfoResponse(uc_.Add(ctx, c));
}

jsonx::Msg<v1::HelpInfoResponse> HelpService::UpdateHelp(const Context& ctx, const v1::HelpRequest& req) {
  cmd::HelpUpdateCmd c{.ID = convert::StringToFID(req.id),
                       .Title = req.title,
                       .Content = req.content,
                       .Label = req.label,
                       .Priority = NarrowHelpPriority(req.priority)};
  auto row = uc_.Update(ctx, c);
  // A missing row is answered with an empty message, not with an exception.
  if (!row) return std::nullopt;
  return HelpToHelpInfoResponse(*row);
}

jsonx::Empty HelpService::DeleteHelp(const Context& ctx, const v1::DeleteHelpRequest& req) {
  uc_.Delete(ctx, cmd::HelpDeleteCmd{.IDs = convert::StringsToFIDs(req.ids)});
  return {};
}

v1::ListHelpResponse HelpService::ListHelp(const Context& ctx, const v1::ListHelpRequest& req) {
  // Runs first, so an illegal sort name throws before uc_ is called.
  CheckHelpSort(req.sort);
  cmd::HelpQueryCmd c;
  c.Query = {.Limit = req.limit, .Offset = req.offset, .Sort = req.sort, .Order = req.order};
  c.Title = req.title;
  c.Label = req.label;
  auto res = uc_.Query(ctx, c);
  auto out = HelpToListAnnouncementResponse(res.list);
  out.total = res.total;
  return out;
}

void RegisterHelpAdminRoutes(server::http::Handlers& admin, HelpService& svc) {
  admin.Add(v1::RegisterHelpServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
