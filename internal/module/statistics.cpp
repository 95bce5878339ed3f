/*
 * Builds two chains, one per listener, each from an analytics client through a use case and a
 * service to the registered routes. Both clients come from the same configuration section, and
 * both use cases are given the same site repository.
 */
#include "internal/module/statistics.h"

#include "internal/module/accounts.h"
#include "internal/module/dns.h"
#include "internal/module/edge.h"
#include "internal/module/site_store.h"

namespace qv::module {

Statistics::Statistics(Builder<Statistics>& b) {
  auto& accounts = b.Need<Accounts>();
  auto& edge = b.Need<Edge>();
  auto& dns = b.Need<Dns>();
  auto& sites = b.Need<SiteStore>();
  bigdata_admin_ = repo::analytics::NewBigdataAdmin(b.base.config.bigdata);
  bigdata_user_ = repo::analytics::NewBigdataUser(b.base.config.bigdata);
  admin_uc_ = std::make_unique<biz::StatisticAdminUsecase>(*bigdata_admin_, edge.nodes(), edge.regions(), accounts.users(),
                                                          sites.repo(), dns.origin_repo());
  // The customer side gets only the site repository, without the node, region, user and record
  // sources the admin use case takes.
  user_uc_ = std::make_unique<biz::StatisticUserUsecase>(*bigdata_user_, sites.repo());
  admin_statistics_ = std::make_unique<service::admin::StatisticService>(*admin_uc_);
  customer_statistics_ = std::make_unique<service::users::StatisticService>(*user_uc_);
  service::admin::RegisterStatisticAdminRoutes(b.registry.admin, *admin_statistics_);
  service::users::RegisterStatisticCustomerRoutes(b.registry.user, *customer_statistics_);
}

}  // namespace qv::module
