/*
 * Connects an existing administrators' SiteRuleService to the customer rule routes, with no logic
 * of its own.
 */
#include "internal/service/users/site_rule_service.h"

#include "api/user/site/v1/site_rule.h"

namespace qv::service::users {

void RegisterSiteRuleCustomerRoutes(server::http::Handlers& h, admin::SiteRuleService& svc) {
  h.Add(api::user::site::v1::RegisterSiteRuleServiceHTTPServer(svc));
}

}  // namespace qv::service::users
