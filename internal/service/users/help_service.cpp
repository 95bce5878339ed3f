/*
 * Lists help articles for customers: the request is checked, turned into a query command and run
 * by the help use case, and its rows are copied into the response.
 */
#include "internal/service/users/help_service.h"

#include "internal/model/cmd/edge_text.h"
#include "internal/constant/errors.h"
#include "internal/data/db/paging.h"
#include "pkg/convert/convert.h"

namespace qv::service::users {

namespace v1 = api::user::help::v1;

namespace {

v1::ListHelpResponse HelpToUserListAnnouncementResponse(const std::vector<entity::Help>& rows) {
  v1::ListHelpResponse out;
  // The braces fill each item by position, so their order must follow the item's fields.
  for (const auto& h : rows)
    out.list.push_back({convert::FidToString(h.ID), h.Title, h.Content, h.Label, h.CreatedAt, h.UpdatedAt});
  // This is the number of rows returned here; ListHelp adds the use case's total separately.
  out.count = static_cast<int64_t>(out.list.size());
  return out;
}

}  // namespace

v1::ListHelpResponse HelpService::ListHelp(const Context& ctx, const v1::ListHelpRequest& req) {
  // An empty sort is accepted; any other must be a sortable column of the help table, or the
  // request fails before the query.
  if (!req.sort.empty() && !data::Sortable(pobj::Help::Table(), req.sort)) throw constant::ErrorSortIllegal;
  cmd::HelpQueryCmd c;
  c.Query = {.Limit = req.limit, .Offset = req.offset, .Sort = req.sort, .Order = req.order};
  c.Keyword = req.keyword;
  c.Label = req.label;
  if (!req.select.empty()) c.Select = cmd::SplitList(req.select);
  auto res = uc_.Query(ctx, c);
  auto out = HelpToUserListAnnouncementResponse(res.list);
  out.total = res.total;
  return out;
}

void RegisterHelpCustomerRoutes(server::http::Handlers& user, HelpService& svc) {
  user.Add(v1::RegisterHelpServerHTTPServer(svc));
}

}  // namespace qv::service::users
