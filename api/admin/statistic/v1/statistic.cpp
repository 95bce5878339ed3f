/*
 * Builds the table of statistics routes, each a GET, from one server object: item counts, site
 * figures, the shared rankings, then nodes and origins. The rankings are added by a shared helper,
 * so their paths and names are kept elsewhere.
 */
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
  // This path and the next lack the waf part that their operation names have.
  t.Get("/api/v1/statistic/site/region", "SiteWafRegion", &S::SiteWafRegion);
  t.Get("/api/v1/statistic/site/code", "SiteWafCode", &S::SiteWafCode);
  t.Get("/api/v1/statistic/site/bandwidth_save", "SiteBandwidthSave", &S::SiteBandwidthSave);
  t.Get("/api/v1/statistic/site/content_type", "SiteContentType", &S::SiteContentType);
  t.Get("/api/v1/statistic/site/dns_code", "SiteDnsCode", &S::SiteDnsCode);
  // The template argument must be the request type of the ranking base that the server class
  // inherits, here RankRequest. Nineteen routes are named in this function; the header's total of
  // thirty leaves eleven to this call. Its place in the middle also fixes the table order.
  common::statistic::v1::AddSharedRankRoutes<RankRequest>(t);
  t.Get("/api/v1/statistic/node/summary", "NodeSummary", &S::NodeSummary);
  t.Get("/api/v1/statistic/node/detail", "NodeDetail", &S::NodeDetail);
  t.Get("/api/v1/statistic/node/list", "NodeList", &S::NodeList);
  t.Get("/api/v1/statistic/origin_sites", "OriginList", &S::OriginList);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::statistic::v1
