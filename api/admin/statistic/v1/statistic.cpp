#include "api/admin/statistic/v1/statistic.h"

namespace qv::api::admin::statistic::v1 {

std::vector<common::BoundRoute> RegisterStatisticServiceHTTPServer(StatisticServiceHTTPServer& srv) {
  using S = StatisticServiceHTTPServer;
  common::RouteTable<S> t("/admin.statistic.v1.StatisticService/", srv);
  t.Get("/api/v1/statistic/item_count", "ItemCount", &S::ItemCount);
  t.Get("/api/v1/statistic/site/summary", "SiteSummary", &S::SiteSummary);
  t.Get("/api/v1/statistic/site/traffic", "SiteTraffic", &S::SiteTraffic);
  t.Get("/api/v1/statistic/site/bandwidth", "SiteBandwidth", &S::SiteBandwidth);
  t.Get("/api/v1/statistic/site/request_count", "SiteRequestCount", &S::SiteRequestCount);
  t.Get("/api/v1/statistic/site/ip_count", "SiteIPCount", &S::SiteIPCount);
  t.Get("/api/v1/statistic/site/hit_rate", "SiteHitRate", &S::SiteHitRate);
  t.Get("/api/v1/statistic/site/user_region/traffic", "SiteUserRegionTraffic", &S::SiteUserRegionTraffic);
  t.Get("/api/v1/statistic/site/user_region/count", "SiteUserRegionCount", &S::SiteUserRegionCount);
  t.Get("/api/v1/statistic/site/waf_count", "SiteWafCount", &S::SiteWafCount);
  t.Get("/api/v1/statistic/site/region", "SiteWafRegion", &S::SiteWafRegion);
  t.Get("/api/v1/statistic/site/code", "SiteWafCode", &S::SiteWafCode);
  t.Get("/api/v1/statistic/site/bandwidth_save", "SiteBandwidthSave", &S::SiteBandwidthSave);
  t.Get("/api/v1/statistic/site/content_type", "SiteContentType", &S::SiteContentType);
  t.Get("/api/v1/statistic/site/dns_code", "SiteDnsCode", &S::SiteDnsCode);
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
  t.Get("/api/v1/statistic/node/summary", "NodeSummary", &S::NodeSummary);
  t.Get("/api/v1/statistic/node/detail", "NodeDetail", &S::NodeDetail);
  t.Get("/api/v1/statistic/node/list", "NodeList", &S::NodeList);
  t.Get("/api/v1/statistic/origin_sites", "OriginList", &S::OriginList);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::statistic::v1
