#pragma once
// api.user.site.v1: the ten page-rule and transform-rule routes of the site service on the user listener.
#include <vector>

#include "api/common/common/route.h"
#include "api/common/site/v1/site_rule.h"

namespace qv::api::user::site::v1 {

std::vector<common::BoundRoute> RegisterSiteRuleServiceHTTPServer(common::site::v1::SiteRuleServiceHTTPServer& srv);

}  // namespace qv::api::user::site::v1
