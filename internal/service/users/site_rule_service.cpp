#include "internal/service/users/site_rule_service.h"

#include "api/user/site/v1/site_rule.h"
#include "internal/service/admin/site_rule_service.h"

namespace qv::service::users {

void RegisterSiteRuleCustomerRoutes(server::http::Handlers& user, biz::SitePageRuleUseCase& page,
                                    biz::SiteTransFormRuleUseCase& trans) {
  auto& svc = user.Own(std::make_unique<admin::SiteRuleService>(page, trans));
  user.Add(api::user::site::v1::RegisterSiteRuleServiceHTTPServer(svc));
}

}  // namespace qv::service::users
