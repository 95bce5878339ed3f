/*
 * Lists a customer's notices and tells whether there is a new message. Both handlers take the user
 * id from the context, put it in a NewsQueryCmd and run the same use case query.
 */
#include "internal/service/users/news_service.h"

#include "internal/constant/errors.h"
#include "pkg/context/caller.h"

namespace qv::service::users {

namespace v1 = api::user::news::v1;

namespace {

int64_t CallerID(const Context& ctx) {
  int64_t id = caller::UserIDFrom(ctx);
  // Without a user in the context no query is built.
  if (id == 0) throw constant::ErrorMissingCondition;
  return id;
}

}  // namespace

v1::ListNewsResponse NewsService::ListNews(const Context& ctx, const v1::ListNewsRequest& req) {
  cmd::NewsQueryCmd c{.UserID = CallerID(ctx),
                      .CreatedFrom = req.created_from,
                      .CreatedTo = req.created_to,
                      .Type = static_cast<int16_t>(req.type)};
  c.QueryBase.Limit = req.limit;
  c.QueryBase.Offset = req.offset;
  c.QueryBase.Sort = req.sort;
  c.QueryBase.Order = req.order;
  auto res = uc_.Query(ctx, c);
  v1::ListNewsResponse out;
  out.total = res.total;
  std::vector<v1::NewsInfo> items;
  // The title is derived from the notice's type, not read from the row.
  for (const auto& n : res.list)
    items.push_back({.id = std::to_string(n.ID),
                     .user_id = std::to_string(n.UserID),
                     .title = cmd::TitleNewsString(n.Type),
                     .content = n.Content,
                     .type = n.Type,
                     .created_at = n.CreatedAt,
                     .updated_at = n.UpdatedAt});
  out.count = static_cast<int64_t>(items.size());
  // With no rows, list keeps its default state instead of being assigned an empty vector.
  if (!items.empty()) out.list = std::move(items);
  return out;
}

v1::GetNewMessageResponse NewsService::GetNewMessage(const Context& ctx, const v1::GetNewMessageRequest&) {
  cmd::NewsQueryCmd c{.UserID = CallerID(ctx), .IsMessage = true};
  // One row is requested, so the answer rests on that row alone.
  c.QueryBase.Limit = 1;
  auto res = uc_.Query(ctx, c);
  bool unread = false;
  // A row is unread while both times are equal and not zero: created 100 and updated 100 gives
  // true, updated 160 gives false. An empty list gives false.
  for (const auto& n : res.list) unread = unread || (n.UpdatedAt == n.CreatedAt && n.UpdatedAt != 0);
  return {.new_ = unread};
}

void RegisterNewsCustomerRoutes(server::http::Handlers& user, NewsService& svc) {
  user.Add(v1::RegisterNewsServerHTTPServer(svc));
}

}  // namespace qv::service::users
