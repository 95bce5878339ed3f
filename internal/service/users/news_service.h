/*
 * Declares the HTTP service for a customer's notices, with one listing and one yes-or-no query,
 * both answered through the news use case.
 */
#pragma once
// The customers' notice service: always the caller's own notices.
#include "api/user/news/v1/news.h"
#include "internal/biz/news_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

class NewsService final : public api::user::news::v1::NewsServerHTTPServer {
 public:
  explicit NewsService(biz::NewsUseCase& uc) : uc_(uc) {}
  api::user::news::v1::ListNewsResponse ListNews(const Context& ctx,
                                                 const api::user::news::v1::ListNewsRequest& req) override;
  // Reads nothing from the request; the user comes from the context.
  api::user::news::v1::GetNewMessageResponse GetNewMessage(
      const Context& ctx, const api::user::news::v1::GetNewMessageRequest& req) override;

 private:
  // Must outlive the service, which keeps only this reference.
  biz::NewsUseCase& uc_;
};

void RegisterNewsCustomerRoutes(server::http::Handlers& user, NewsService& svc);

}  // namespace qv::service::users
