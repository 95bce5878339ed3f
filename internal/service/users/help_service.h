#pragma once
// The customers' help-article list.
#include "api/user/help/v1/help.h"
#include "internal/biz/help_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

class HelpService final : public api::user::help::v1::HelpServerHTTPServer {
 public:
  explicit HelpService(biz::HelpUseCase& uc) : uc_(uc) {}

  api::user::help::v1::ListHelpResponse ListHelp(const Context& ctx,
                                                 const api::user::help::v1::ListHelpRequest& req) override;

 private:
  biz::HelpUseCase& uc_;
};

// Adds to the customer registry the routes of the HelpService (the caller owns it): route.
void RegisterHelpCustomerRoutes(server::http::Handlers& user, HelpService& svc);

}  // namespace qv::service::users
