/*
 * Creates the admin and the customer analytics client from the same configuration and gives each
 * to its own use case, beside stores owned by the other graphs. Those stores are dereferenced
 * here, so the other graphs must be built first.
 */
#include "internal/biz/graph/statistics.h"

namespace qv::graph {

std::unique_ptr<Statistics> BuildStatistics(const conf::Bigdata& c, Accounts& accounts, Edge& edge, Dns& dns,
                                            Sites& sites) {
  auto g = std::make_unique<Statistics>();
  g->bigdata_admin = repo::analytics::NewBigdataAdmin(c);
  g->bigdata_user = repo::analytics::NewBigdataUser(c);
  g->admin_uc = std::make_unique<biz::StatisticAdminUsecase>(*g->bigdata_admin, *edge.nodes, *edge.regions,
                                                             *accounts.users, *sites.repo, *dns.origin_repo);
  g->user_uc = std::make_unique<biz::StatisticUserUsecase>(*g->bigdata_user, *sites.repo);
  return g;
}

}  // namespace qv::graph
