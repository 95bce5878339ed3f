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
  t.Get("/api/v1/statistic/site/rank/url_traffic", "SiteUrlRankTraffic", &S::SiteUrlRankTraffic);
  t.Get("/api/v1/statistic/site/rank/url_request_count", "SiteUrlRankRequestCount", &S::SiteUrlRankRequestCount);
  t.Get("/api/v1/statistic/site/rank/top_domain", "SiteTopDomain", &S::SiteTopDomain);
  t.Get("/api/v1/statistic/site/rank/ua/device_flow", "SiteTopRankUaDeviceFlow", &S::SiteTopRankUaDeviceFlow);
  t.Get("/api/v1/statistic/site/rank/ua/device_count", "SiteTopRankUaDeviceCount", &S::SiteTopRankUaDeviceCount);
  t.Get("/api/v1/statistic/site/rank/ua/sys_flow", "SiteTopRankUaSysFlow", &S::SiteTopRankUaSysFlow);
  t.Get("/api/v1/statistic/site/rank/ua/sys_count", "SiteTopRankUaSysCount", &S::SiteTopRankUaSysCount);
  t.Get("/api/v1/statistic/site/rank/ua/browser_flow", "SiteTopRankUaBrowserFlow", &S::SiteTopRankUaBrowserFlow);
  t.Get("/api/v1/statistic/site/rank/ua/browser_count", "SiteTopRankUaBrowserCount", &S::SiteTopRankUaBrowserCount);
  t.Get("/api/v1/statistic/site/rank/top_referer_traffic", "SiteTopRefererTraffic", &S::SiteTopRefererTraffic);
  t.Get("/api/v1/statistic/site/rank/top_referer_request_count", "SiteTopRefererRequestCount",
        &S::SiteTopRefererRequestCount);
  t.Get("/api/v1/statistic/info/total", "InfoTotal", &S::InfoTotal);
  t.Get("/api/v1/statistic/info/region", "InfoRegion", &S::InfoRegion);
  t.Get("/api/v1/statistic/site/info", "SiteInfo", &S::SiteInfo);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::statistic::v1
