#include "internal/module/statistics.h"

#include "internal/module/accounts.h"
#include "internal/module/dns.h"
#include "internal/module/edge.h"
#include "internal/module/site_store.h"

namespace qv::module {

Statistics::Statistics(Builder& b) {
  auto& accounts = b.Need<Accounts>("accounts");
  auto& edge = b.Need<Edge>("edge");
  auto& dns = b.Need<Dns>("dns");
  auto& sites = b.Need<SiteStore>("site_store");
  bigdata_admin = repo::analytics::NewBigdataAdmin(b.base.config.bigdata);
  bigdata_user = repo::analytics::NewBigdataUser(b.base.config.bigdata);
  admin_uc = std::make_unique<biz::StatisticAdminUsecase>(*bigdata_admin, *edge.nodes, *edge.regions, *accounts.users,
                                                          *sites.repo, *dns.origin_repo);
  user_uc = std::make_unique<biz::StatisticUserUsecase>(*bigdata_user, *sites.repo);
  admin_statistics = std::make_unique<service::admin::StatisticService>(*admin_uc);
  customer_statistics = std::make_unique<service::users::StatisticService>(*user_uc);
  service::admin::RegisterStatisticAdminRoutes(b.registry.admin, *admin_statistics);
  service::users::RegisterStatisticCustomerRoutes(b.registry.user, *customer_statistics);
}

}  // namespace qv::module
