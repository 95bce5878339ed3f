/*
 * Binds the notice list and the new-message query to two GET paths and returns them in that order.
 */
#include "api/user/news/v1/news.h"

namespace qv::api::user::news::v1 {

std::vector<common::BoundRoute> RegisterNewsServerHTTPServer(NewsServerHTTPServer& srv) {
  using S = NewsServerHTTPServer;
  common::RouteTable<S> t("/api.user.news.v1.NewsServer/", srv);
  t.Get("/api/v1/news/log/query", "ListNews", &S::ListNews);
  t.Get("/api/v1/news/message", "GetNewMessage", &S::GetNewMessage);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::news::v1
