#pragma once
// The statistics routes of both listeners over the analytics service's admin and customer clients
// (the billing run holds the third client).
#include <memory>

#include "internal/biz/statistic_admin_usecase.h"
#include "internal/biz/statistic_user_usecase.h"
#include "internal/module/module.h"
#include "internal/repo/analytics_repo.h"
#include "internal/service/admin/statistic_service.h"
#include "internal/service/users/statistic_service.h"

namespace qv::module {

struct Accounts;
struct Edge;
struct Dns;
struct SiteStore;

// Members in build order: later ones use earlier ones and are destroyed first.
struct Statistics final : Module {
  static constexpr std::string_view kName = "statistics";
  using Needs = std::tuple<Accounts, Edge, Dns, SiteStore>;
  explicit Statistics(Builder<Statistics>& b);

 private:
  std::shared_ptr<repo::analytics::BigdataAdmin> bigdata_admin_;
  std::shared_ptr<repo::analytics::BigdataUser> bigdata_user_;
  std::unique_ptr<biz::StatisticAdminUsecase> admin_uc_;
  std::unique_ptr<biz::StatisticUserUsecase> user_uc_;
  std::unique_ptr<service::admin::StatisticService> admin_statistics_;
  std::unique_ptr<service::users::StatisticService> customer_statistics_;
};

}  // namespace qv::module
