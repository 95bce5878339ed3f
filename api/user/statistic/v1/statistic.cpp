/*
 * Binds the customers' statistics handlers to their GET paths in one table and returns it as bound
 * routes, with the shared rankings placed after the DNS count.
 */
#include "api/user/statistic/v1/statistic.h"

namespace qv::api::user::statistic::v1 {

std::vector<common::BoundRoute> RegisterStatisticServiceHTTPServer(StatisticServiceHTTPServer& srv) {
  using S = StatisticServiceHTTPServer;
  common::RouteTable<S> t("/user.statistic.v1.StatisticService/", srv);
  t.Get("/api/v1/statistic/flow/numbers", "FlowNumbers", &S::FlowNumbers);
  t.Get("/api/v1/statistic/flow/bandwidth", "FlowBandwidth", &S::FlowBandwidth);
  t.Get("/api/v1/statistic/flow/ips", "FlowIPs", &S::FlowIPs);
  t.Get("/api/v1/statistic/flow/region_count", "FlowRegionCount", &S::FlowRegionCount);
  t.Get("/api/v1/statistic/flow/month_total", "FLowMonthTotal", &S::FLowMonthTotal);
  t.Get("/api/v1/statistic/waf/menace", "WafMenace", &S::WafMenace);
  t.Get("/api/v1/statistic/waf/region_app", "WafRegionApp", &S::WafRegionApp);
  t.Get("/api/v1/statistic/waf/info", "WafInfo", &S::WafInfo);
  t.Get("/api/v1/statistic/property/info", "PropertyInfo", &S::PropertyInfo);
  t.Get("/api/v1/statistic/dns/count", "DNSCount", &S::DNSCount);
  // The ranking handlers come from the server's RankServiceHTTPServer<RankRequest> base, so the
  // request type given here has to be the one that base is instantiated with.
  common::statistic::v1::AddSharedRankRoutes<RankRequest>(t);
  t.Get("/api/v1/statistic/info/total", "InfoTotal", &S::InfoTotal);
  t.Get("/api/v1/statistic/info/region", "InfoRegion", &S::InfoRegion);
  t.Get("/api/v1/statistic/site/info", "SiteInfo", &S::SiteInfo);
  // Routes() is called on an rvalue: the table is given up here, so routes have to be added above
  // this line.
  return std::move(t).Routes();
}

}  // namespace qv::api::user::statistic::v1
