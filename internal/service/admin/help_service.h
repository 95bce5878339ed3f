#pragma once
// The administrators' help-article service.
#include "api/admin/help/v1/help.h"
#include "internal/biz/help_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

class HelpService final : public api::admin::help::v1::HelpServiceHTTPServer {
 public:
  explicit HelpService(biz::HelpUseCase& uc) : uc_(uc) {}

  api::admin::help::v1::HelpInfoResponse CreateHelp(const Context& ctx,
                                                    const api::admin::help::v1::HelpRequest& req) override;
  jsonx::Empty DeleteHelp(const Context& ctx, const api::admin::help::v1::DeleteHelpRequest& req) override;
  api::admin::help::v1::ListHelpResponse ListHelp(const Context& ctx,
                                                  const api::admin::help::v1::ListHelpRequest& req) override;
  jsonx::Msg<api::admin::help::v1::HelpInfoResponse> UpdateHelp(const Context& ctx,
                                                                const api::admin::help::v1::HelpRequest& req) override;

 private:
  biz::HelpUseCase& uc_;
};

// A request's 64-bit priority in the 32-bit command: out of range becomes -1, which the range
// check refuses.
int32_t NarrowHelpPriority(int64_t priority);
// A sort of one column of t_help, else ErrorSortIllegal (empty passes).
void CheckHelpSort(const std::string& sort);

// Adds to the admin registry the routes of the HelpService (the caller owns it): four routes.
void RegisterHelpAdminRoutes(server::http::Handlers& admin, HelpService& svc);

}  // namespace qv::service::admin
