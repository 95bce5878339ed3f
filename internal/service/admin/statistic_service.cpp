/*
 * Turns statistics requests into the analytics layer's own requests, calls the use case inside
 * Logged, and copies the answer into the reply message. The site handlers share ToInnerSiteReq,
 * and the three region breakdowns also share ToRegions, while the node and origin handlers build
 * their requests in place. No figure is computed here: totals, peaks and averages arrive ready
 * from the use case. Many replies are filled by position, so the order of values in the braces has
 * to follow the order of fields in the message.
 */
#include "internal/service/admin/statistic_service.h"

#include <utility>

namespace qv::service::admin {

namespace sv1 = api::admin::statistic::v1;

namespace {

namespace bd = repo::analytics;
using api::common::statistic::v1::F32;
using api::common::statistic::v1::ParseID;

// The outer braces hold two groups, first the time range and then the site choice, where site_id
// goes through ParseID and raw_site is passed beside it unchanged.
bd::ASiteCmd ToInnerSiteReq(const sv1::SiteRequest& r) {
  return bd::ASiteCmd{{r.start_time, r.end_time}, {ParseID(r.site_id), r.raw_site}};
}

// Serves the region traffic, region count and WAF region handlers, whose use case calls all yield
// ShareItem rows; their reply types have to stay constructible from RegionListResponse. Order and
// duplicates are kept, and an empty vector adds nothing to the list.
sv1::RegionListResponse ToRegions(const std::vector<bd::ShareItem>& a) {
  sv1::RegionListResponse out;
  for (const auto& i : a) out.list.push_back({i.metric, i.value, i.total});
  return out;
}

}  // namespace

// Has to stay outside the unnamed namespace, because the header declares it and hands its address
// to StatisticRankHandlers. The page number and size go through as received.
bd::ARankCommonCmd ToInnerSiteRankCommonReq(const sv1::RankRequest& r) {
  return bd::ARankCommonCmd{{r.start_time, r.end_time}, {ParseID(r.site_id), r.raw_site}, {r.page_num, r.page_size}};
}

sv1::ItemCountResponse StatisticService::ItemCount(const Context& ctx, const sv1::ItemCountRequest& req) {
  // The lambda captures ctx and req by reference, which holds because Logged yields the result,
  // and so has run it, before this method returns.
  auto r = Logged([&] { return uc_.ItemCount(ctx, {req.start_time, req.end_time}); });
  return {r.Site, r.Node, r.Origin};
}

sv1::SiteSummaryResponse StatisticService::SiteSummary(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteSummary(ctx, ToInnerSiteReq(req)); });
  // Swapping two fields of the same type in the message would swap their figures here without a
  // compile error.
  return {a.totalBytes, a.totalRequests, F32{a.hitRate}, a.topSpeed, a.rawSites, a.menaces};
}

sv1::SiteTrafficResponse StatisticService::SiteTraffic(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteTraffic(ctx, ToInnerSiteReq(req)); });
  sv1::SiteTrafficResponse out;
  for (const auto& i : a) out.list.push_back({i.time, i.clientTraffic, i.buyTraffic, i.hitTraffic, i.originTraffic});
  return out;
}

sv1::SiteBandwidthResponse StatisticService::SiteBandwidth(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteBandwidth(ctx, ToInnerSiteReq(req)); });
  sv1::SiteBandwidthResponse out;
  // Unlike the rows of SiteTraffic, these carry no client figure: buyTraffic follows the time
  // directly, so the two brace lists can't be exchanged.
  for (const auto& i : a) out.list.push_back({i.time, i.buyTraffic, i.hitTraffic, i.originTraffic});
  return out;
}

sv1::SiteRequestCountResponse StatisticService::SiteRequestCount(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteRequestCount(ctx, ToInnerSiteReq(req)); });
  sv1::SiteRequestCountResponse out;
  for (const auto& i : a) out.list.push_back({i.time, i.requests, i.hits});
  return out;
}

sv1::SiteIPCountResponse StatisticService::SiteIPCount(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteIPCount(ctx, ToInnerSiteReq(req)); });
  sv1::SiteIPCountResponse out;
  // The peak is the use case's own maxIp and is not derived from the rows below, so it is set even
  // when times is empty.
  out.peakVal = a.maxIp;
  for (const auto& i : a.times) out.list.push_back({i.time, i.ips});
  return out;
}

sv1::SiteHitRateResponse StatisticService::SiteHitRate(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteHitRate(ctx, ToInnerSiteReq(req)); });
  sv1::SiteHitRateResponse out;
  for (const auto& i : a) out.list.push_back({i.time, F32{i.requestHit}, F32{i.trafficHit}});
  return out;
}

sv1::SiteUserRegionTrafficResponse StatisticService::SiteUserRegionTraffic(const Context& ctx,
                                                                           const sv1::SiteRequest& req) {
  // The vector Logged returns is a temporary that lives until ToRegions has finished copying from
  // it.
  return ToRegions(Logged([&] { return uc_.SiteRegionFlow(ctx, ToInnerSiteReq(req)); }));
}

sv1::SiteUserRegionCountResponse StatisticService::SiteUserRegionCount(const Context& ctx,
                                                                       const sv1::SiteRequest& req) {
  return ToRegions(Logged([&] { return uc_.SiteRegionCount(ctx, ToInnerSiteReq(req)); }));
}

sv1::SiteWafCountResponse StatisticService::SiteWafCount(const Context& ctx, const sv1::SiteRequest& req) {
  return {ToSeries(Logged([&] { return uc_.SiteWafCount(ctx, ToInnerSiteReq(req)); }))};
}

sv1::SiteWafRegionResponse StatisticService::SiteWafRegion(const Context& ctx, const sv1::SiteRequest& req) {
  return ToRegions(Logged([&] { return uc_.SiteWafRegion(ctx, ToInnerSiteReq(req)); }));
}

sv1::SiteWafCodeResponse StatisticService::SiteWafCode(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteWafCode(ctx, ToInnerSiteReq(req)); });
  sv1::SiteWafCodeResponse out;
  // Copies the same three members as ToRegions into a reply of another name, as SiteBandwidthSave
  // and SiteContentType do; a change to the shape of share rows has to be made in each of them.
  for (const auto& i : a) out.list.push_back({i.metric, i.value, i.total});
  return out;
}

sv1::SiteBandwidthSaveResponse StatisticService::SiteBandwidthSave(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteBandwidthSave(ctx, ToInnerSiteReq(req)); });
  sv1::SiteBandwidthSaveResponse out;
  for (const auto& i : a) out.list.push_back({i.metric, i.value, i.total});
  return out;
}

sv1::SiteContentTypeResponse StatisticService::SiteContentType(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteContentType(ctx, ToInnerSiteReq(req)); });
  sv1::SiteContentTypeResponse out;
  for (const auto& i : a) out.list.push_back({i.metric, i.value, i.total});
  return out;
}

sv1::SiteDnsCodeResponse StatisticService::SiteDnsCode(const Context& ctx, const sv1::SiteRequest& req) {
  auto a = Logged([&] { return uc_.SiteDNSCode(ctx, ToInnerSiteReq(req)); });
  sv1::SiteDnsCodeResponse out;
  for (const auto& i : a) out.list.push_back({i.time, i.hitCount, i.noCount});
  return out;
}

sv1::NodeSummaryResponse StatisticService::NodeSummary(const Context& ctx, const sv1::NodeSummaryRequest& req) {
  auto a = Logged([&] { return uc_.NodeSummary(ctx, {req.start_time, req.end_time}); });
  sv1::NodeSummaryResponse out;
  out.nodes = a.nodes;
  for (const auto& i : a.metrics) out.list.push_back({i.time, i.up, i.down});
  return out;
}

sv1::NodeDetailResponse StatisticService::NodeDetail(const Context& ctx, const sv1::NodeDetailRequest& req) {
  bd::ANodeMetricCmd c{{req.start_time, req.end_time}, {}};
  // An empty node_id leaves the node list empty instead of putting one empty string in it; "n7"
  // gives a list holding just "n7".
  if (!req.node_id.empty()) c.nodes.push_back(req.node_id);
  auto a = Logged([&] { return uc_.NodeDetail(ctx, c); });
  sv1::NodeDetailResponse out;
  // Set by name, since the two sides spell the averages differently (upAver, up_avg) and six
  // figures in a row would be easy to misplace by position.
  out.up_max = a.upMax;
  out.up_min = a.upMin;
  out.up_avg = a.upAver;
  out.down_max = a.downMax;
  out.down_min = a.downMin;
  out.down_avg = a.downAver;
  for (const auto& m : a.metrics)
    out.metrics.push_back({m.time, m.up, m.down, F32{m.cpu}, F32{m.memory}, F32{m.cached}, F32{m.cacheRead},
                           F32{m.cacheWrite}, m.connection});
  return out;
}

sv1::NodeListResponse StatisticService::NodeList(const Context& ctx, const sv1::NodeListRequest& req) {
  biz::NodeListReq r;
  r.cmd.time = {req.start_time, req.end_time};
  r.cmd.p_page = req.page_num;
  r.cmd.p_size = req.page_size;
  r.NodeID = req.node_id;
  r.RegionID = req.region_id;
  // The request is moved out when the lambda runs, so the lambda can serve one call only, and r
  // must not be read afterwards.
  auto a = Logged([&] { return uc_.NodeList(ctx, std::move(r)); });
  sv1::NodeListResponse out;
  // The paging figures come from the answer, not from the request, so the caller sees the values
  // the use case reports.
  out.size = a.size;
  out.page = a.page;
  out.total_page = a.totalPage;
  out.total_cnt = a.totalCnt;
  for (const auto& n : a.list) {
    sv1::NodeListResponse_Node node;
    node.node_id = n.nodeId;
    node.node_name = n.NodeName;
    node.public_ip = n.NodePublicIP;
    node.private_ip = n.NodePrivateIP;
    node.region = {n.NodeRegion.ID, n.NodeRegion.Name};
    out.list.push_back(std::move(node));
  }
  return out;
}

jsonx::Msg<sv1::OriginListResponse> StatisticService::OriginList(const Context& ctx,
                                                                 const sv1::OriginListRequest& req) {
  biz::OriginListReq r{req.limit, req.offset, req.sort, req.order, ParseID(req.site_id), req.user_name};
  auto a = Logged([&] { return uc_.OriginList(ctx, r); });
  // With no rows the method answers with no message at all, so Total is not sent either, whatever
  // its value.
  if (a.List.empty()) return std::nullopt;
  sv1::OriginListResponse out;
  // The answer is a local copy that nobody else reads, so its strings can be moved; Total is a
  // separate member and is still intact below.
  for (auto& i : a.List) out.list.push_back({std::move(i.UserName), std::move(i.Site), std::move(i.Origin)});
  out.total = a.Total;
  return out;
}

void RegisterStatisticAdminRoutes(server::http::Handlers& h, StatisticService& svc) {
  h.Add(sv1::RegisterStatisticServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
