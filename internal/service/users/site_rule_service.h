#pragma once
// The page-rule and transform-rule routes of the customer listener; the handlers are the admin
// listener's SiteRuleService (one object may serve both listeners).
#include "internal/server/http/handlers.h"
#include "internal/service/admin/site_rule_service.h"

namespace qv::service::users {

// Adds the ten rule routes of the customer listener; the caller owns svc.
void RegisterSiteRuleCustomerRoutes(server::http::Handlers& h, admin::SiteRuleService& svc);

}  // namespace qv::service::users
