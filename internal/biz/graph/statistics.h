#pragma once
// The statistics domain of the object graph: the admin and customer analytics clients and both
// statistics use cases (the billing run holds the third client, NewBigdataBill).
#include <memory>

#include "internal/biz/graph/accounts.h"
#include "internal/biz/graph/dns.h"
#include "internal/biz/graph/edge.h"
#include "internal/biz/graph/sites.h"
#include "internal/biz/statistic_admin_usecase.h"
#include "internal/biz/statistic_user_usecase.h"
#include "internal/conf/conf.h"
#include "internal/repo/analytics_repo.h"

namespace qv::graph {

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Statistics {
  std::shared_ptr<repo::analytics::BigdataAdmin> bigdata_admin;
  std::shared_ptr<repo::analytics::BigdataUser> bigdata_user;
  std::unique_ptr<biz::StatisticAdminUsecase> admin_uc;
  std::unique_ptr<biz::StatisticUserUsecase> user_uc;
};

std::unique_ptr<Statistics> BuildStatistics(const conf::Bigdata& c, Accounts& accounts, Edge& edge, Dns& dns,
                                            Sites& sites);

}  // namespace qv::graph
