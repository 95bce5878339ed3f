/*
 * Builds the fixed value lists and default error pages that the console loads at start, with no
 * database or request input involved. BootstrapConfig assembles the reply from entity constants
 * anew on each call, and the service method simply returns it, so each caller gets the same
 * content.
 */
#include "internal/service/admin/bootstrap_service.h"

#include "internal/model/entity/rule_lists.h"
#include "internal/model/entity/site.h"

namespace qv::service::admin {

namespace bv1 = api::common::bootstrap::v1;

bv1::GetBootstrapConfigResponse BootstrapConfig() {
  bv1::GetBootstrapConfigResponse out;
  std::vector<bv1::Country> countries;
  for (const auto& c : entity::RuleCountries()) countries.push_back({std::string(c.name), std::string(c.code)});
  std::vector<bv1::Continent> continents;
  for (const auto& c : entity::RuleContinents()) continents.push_back({std::string(c.name), std::string(c.code)});
  // begin and end come from two separate calls, so RuleHttpVersions must return a reference or
  // view onto the same storage each time; a container returned by value would give iterators into
  // two different objects.
  std::vector<std::string> versions(entity::RuleHttpVersions().begin(), entity::RuleHttpVersions().end());
  std::vector<std::string> methods(entity::RuleRequestMethods().begin(), entity::RuleRequestMethods().end());
  out.country = std::move(countries);
  out.continent = std::move(continents);
  out.request_method = std::move(methods);
  out.http_version = std::move(versions);
  // The reference matters: a plain auto would fill a copy and the pages would never reach the
  // reply.
  auto& p = out.custom_page_default;
  p.id = "";
  p.reject_since_ip_location = entity::RejectSinceIpLocationPage;
  p.reject_waf = entity::RejectWafPage;
  p.err_code_500 = entity::ErrCode500Page;
  p.err_from_origin = -1;
  p.err_1000 = entity::Err1000Page;
  p.always_online = entity::AlwaysOnlinePage;
  p.managed_challenge = entity::ManagedChallengePage;
  p.captcha_challenge = entity::CaptchaChallengePage;
  p.rate_limiting = entity::RateLimitingPage;
  return out;
}

bv1::GetBootstrapConfigResponse BootstrapService::GetBootstrapConfig(const Context&,
                                                                     const bv1::GetBootstrapConfigRequest&) {
  return BootstrapConfig();
}

void RegisterBootstrapAdminRoutes(server::http::Handlers& admin, BootstrapService& svc) {
  admin.Add(api::admin::bootstrap::v1::RegisterBootstrapServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
