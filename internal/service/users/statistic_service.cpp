/*
 * Serves the customers' statistics on traffic, firewall events, DNS and sites. Each handler turns
 * its request into an analytics command, runs one use case query inside Logged, and copies the
 * result into the response type. The small converters at the top are shared by handlers whose
 * commands or lists have the same shape. Nothing is computed here: totals, rates and rankings
 * arrive ready from the use case.
 */
#include "internal/service/users/statistic_service.h"

namespace qv::service::users {

namespace uv1 = api::user::statistic::v1;

namespace {

namespace bd = repo::analytics;
using api::common::statistic::v1::F32;
using api::common::statistic::v1::ParseID;

// The query's user_id is carried but the use case replaces it with the caller's.
bd::UserCommonCmd ToInnerUserCommonReq(const uv1::CommonRequest& r) {
  // The inner braces fill the time range, the rest goes by position. The two ids stand side by
  // side and are parsed alike, so swapping them could go unnoticed.
  return bd::UserCommonCmd{{r.start_time, r.end_time}, ParseID(r.user_id), ParseID(r.site_id), r.raw_site};
}

bd::TimeAndUserIDCmd ToInnerTimeAndUserIDReq(const uv1::TimeAndUserIDRequest& r) {
  // The variant for queries across an account: a time range and a user, with no site.
  return bd::TimeAndUserIDCmd{{r.start_time, r.end_time}, ParseID(r.user_id)};
}

uv1::FlowNumberAndBandwidthResponse ToFlow(const bd::FlowNumberAndBandwidthRes& a) {
  uv1::FlowNumberAndBandwidthResponse out;
  // The three summaries are copied as delivered, not added up from the list, so the two need not
  // be derived from each other here.
  out.total_summary = a.totalSummary;
  out.hit_summary = a.hitSummary;
  out.origin_summary = a.originSummary;
  for (const auto& i : a.list) out.list.push_back({i.time, i.hitTraffic, i.originTraffic});
  return out;
}

jsonx::List<uv1::MetricValue_Item> ToMetrics(const std::vector<bd::MetricValue>& a) {
  jsonx::List<uv1::MetricValue_Item> out;
  // Keeps the order of the input; an empty input gives an empty list.
  for (const auto& i : a) out.push_back({i.metric, i.value});
  return out;
}

jsonx::List<uv1::RankResponse_Item> ToShares(const std::vector<bd::ShareItem>& a) {
  jsonx::List<uv1::RankResponse_Item> out;
  // Like ToMetrics, but each item also carries the total that its value belongs to.
  for (const auto& i : a) out.push_back({i.metric, i.value, i.total});
  return out;
}

}  // namespace

bd::URankCommonCmd ToInnerURankCommonReq(const uv1::RankRequest& r) {
  // The same fields as ToInnerUserCommonReq, followed by the page number and size. Defined outside
  // the unnamed namespace, so other source files can link to it, unlike the helpers above.
  return bd::URankCommonCmd{
      bd::UserCommonCmd{{r.start_time, r.end_time}, ParseID(r.user_id), ParseID(r.site_id), r.raw_site},
      {r.page_num, r.page_size}};
}

uv1::FlowNumberAndBandwidthResponse StatisticService::FlowNumbers(const Context& ctx, const uv1::CommonRequest& req) {
  // The conversion runs inside the lambda, so an exception from ParseID passes through Logged too.
  // ToFlow works on the returned value, outside it.
  return ToFlow(Logged([&] { return uc_.FlowNumbers(ctx, ToInnerUserCommonReq(req)); }));
}

uv1::FlowNumberAndBandwidthResponse StatisticService::FlowBandwidth(const Context& ctx,
                                                                    const uv1::CommonRequest& req) {
  // Shares ToFlow with FlowNumbers because both queries return the same result shape.
  return ToFlow(Logged([&] { return uc_.FlowBandwidth(ctx, ToInnerUserCommonReq(req)); }));
}

uv1::FlowIPsResponse StatisticService::FlowIPs(const Context& ctx, const uv1::CommonRequest& req) {
  auto a = Logged([&] { return uc_.FlowIPs(ctx, ToInnerUserCommonReq(req)); });
  uv1::FlowIPsResponse out;
  // One entry per time point, in the order the use case returned them.
  for (const auto& i : a) out.list.push_back({i.time, i.ips});
  return out;
}

uv1::FlowRegionCountResponse StatisticService::FlowRegionCount(const Context& ctx, const uv1::CommonRequest& req) {
  // The outer braces build the response from its single list.
  return {ToMetrics(Logged([&] { return uc_.FlowRegionCount(ctx, ToInnerUserCommonReq(req)); }))};
}

uv1::FLowMonthTotalResponse StatisticService::FLowMonthTotal(const Context& ctx,
                                                             const uv1::FLowMonthTotalRequest& req) {
  auto a = Logged([&] {
    // This command has no time range, only the two ids, so the common converter does not fit.
    return uc_.FLowMonthTotal(ctx, bd::UFlowMonthTotalCmd{ParseID(req.user_id), ParseID(req.site_id)});
  });
  return {a.hitTraffic, a.sslNum, a.wafNum};
}

uv1::WafMenaceResponse StatisticService::WafMenace(const Context& ctx, const uv1::CommonRequest& req) {
  auto a = Logged([&] { return uc_.WafMenace(ctx, ToInnerUserCommonReq(req)); });
  // Filled by position: the order must match the fields of WafMenaceResponse.
  return {a.wafNum, a.wafRegion, a.wafType};
}

uv1::WafRegionAppResponse StatisticService::WafRegionApp(const Context& ctx, const uv1::CommonRequest& req) {
  auto a = Logged([&] { return uc_.WafRegionApp(ctx, ToInnerUserCommonReq(req)); });
  // The region list comes first and the application list second; both have the same type, so
  // swapping them would still compile.
  return {ToMetrics(a.regionList), ToMetrics(a.appList)};
}

uv1::WafInfoResponse StatisticService::WafInfo(const Context& ctx, const uv1::CommonRequest& req) {
  auto a = Logged([&] { return uc_.WafInfo(ctx, ToInnerUserCommonReq(req)); });
  // Both lists go through ToShares and have the same type, so only their position tells them
  // apart.
  return {a.preventNum, ToShares(a.sslList), ToShares(a.typeList)};
}

uv1::PropertyInfoResponse StatisticService::PropertyInfo(const Context& ctx, const uv1::CommonRequest& req) {
  auto a = Logged([&] { return uc_.PropertyInfo(ctx, ToInnerUserCommonReq(req)); });
  // Three summaries as in ToFlow, but with a share list in place of the time series.
  return {a.totalSummary, a.hitSummary, a.originSummary, ToShares(a.list)};
}

uv1::DNSCountResponse StatisticService::DNSCount(const Context& ctx, const uv1::CommonRequest& req) {
  auto a = Logged([&] { return uc_.DNSCount(ctx, ToInnerUserCommonReq(req)); });
  uv1::DNSCountResponse out;
  // Each time point keeps its hitCount and noCount apart; they are not summed.
  for (const auto& i : a) out.list.push_back({i.time, i.hitCount, i.noCount});
  return out;
}

uv1::InfoTotalResponse StatisticService::InfoTotal(const Context& ctx, const uv1::TimeAndUserIDRequest& req) {
  auto a = Logged([&] { return uc_.InfoTotal(ctx, ToInnerTimeAndUserIDReq(req)); });
  // The hit rate is wrapped in F32, as in SiteInfo, while the other values are passed as they are.
  return {a.totalBytes, a.totalRequests, F32{a.hitRate}, a.topSpeed};
}

uv1::InfoRegionResponse StatisticService::InfoRegion(const Context& ctx, const uv1::TimeAndUserIDRequest& req) {
  auto a = Logged([&] { return uc_.InfoRegion(ctx, ToInnerTimeAndUserIDReq(req)); });
  uv1::InfoRegionResponse out;
  // One entry per region, with bytes before requests as the item expects.
  for (const auto& i : a) out.list.push_back({i.region, i.totalBytes, i.totalRequests});
  return out;
}

uv1::SiteInfoResponse StatisticService::SiteInfo(const Context& ctx, const uv1::CommonRequest& req) {
  auto a = Logged([&] { return uc_.SiteInfo(ctx, ToInnerUserCommonReq(req)); });
  uv1::SiteInfoResponse out;
  // Four totals and the hit rate are each paired with a series that ToSeries converts. Assigning
  // by name keeps the similar fields from being mixed up.
  out.total_ips = a.totalIps;
  out.ip_list = ToSeries(a.ipList);
  out.total_requests = a.totalRequests;
  out.request_list = ToSeries(a.requestList);
  out.hit_rate = F32{a.hitRate};
  out.hit_rate_list = ToSeries(a.hitRateList);
  out.total_bytes = a.totalBytes;
  out.byte_list = ToSeries(a.byteList);
  out.total_hit_bytes = a.totalHitBytes;
  out.hit_byte_list = ToSeries(a.hitByteList);
  return out;
}

void RegisterStatisticCustomerRoutes(server::http::Handlers& h, StatisticService& svc) {
  // Registers the handlers of the given service object; svc is passed by reference, not copied by
  // this function.
  h.Add(uv1::RegisterStatisticServiceHTTPServer(svc));
}

}  // namespace qv::service::users
