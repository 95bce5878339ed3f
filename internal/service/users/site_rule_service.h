#pragma once
// The page-rule and transform-rule routes of the customer listener (the handlers are the admin
// listener's).
#include "internal/biz/site_page_rule_usecase.h"
#include "internal/biz/site_transform_rule_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

void RegisterSiteRuleCustomerRoutes(server::http::Handlers& user, biz::SitePageRuleUseCase& page,
                                    biz::SiteTransFormRuleUseCase& trans);

}  // namespace qv::service::users
