/*
 * Defines the messages of the customers' statistics calls and the interface that answers them. A
 * handler receives the Context and one request struct and returns its reply by value. The
 * BOOST_DESCRIBE_STRUCT after a struct lists its members by name, so generic code can walk them
 * without knowing the type. The register function ties the interface to its paths. The ranking
 * reply and handlers come from the shared statistics namespace, instantiated with the RankRequest
 * defined here.
 */
#pragma once
// user.statistic.v1: the customers' statistics routes (GET, query parameters).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "api/common/statistic/v1/statistic.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::user::statistic::v1 {

using common::statistic::v1::F32;
using common::statistic::v1::RankResponse;
using common::statistic::v1::RankResponse_Item;
using common::statistic::v1::TimeValue_Item;

// ---- requests (user_id is accepted and never used)

struct CommonRequest {
  int64_t start_time = 0;
  int64_t end_time = 0;
  std::string user_id;
  std::string raw_site;
  std::string site_id;
};
// A member left out of this list still compiles but stays invisible to code that walks the
// description, so a new field has to be added in both places.
BOOST_DESCRIBE_STRUCT(CommonRequest, (), (start_time, end_time, user_id, raw_site, site_id))

struct RankRequest {
  int64_t start_time = 0;
  int64_t end_time = 0;
  std::string site_id;
  std::string raw_site;
  // Plain integers have no unset state, so a handler that reads 0 here can't tell a page value
  // left at its default from an explicit 0.
  int32_t page_size = 0;
  int32_t page_num = 0;
  std::string user_id;
};
BOOST_DESCRIBE_STRUCT(RankRequest, (), (start_time, end_time, site_id, raw_site, page_size, page_num, user_id))

struct TimeAndUserIDRequest {
  // Unlike CommonRequest this has no site field, so InfoTotal and InfoRegion can't be narrowed to
  // one site through the message.
  int64_t start_time = 0;
  int64_t end_time = 0;
  std::string user_id;
};
BOOST_DESCRIBE_STRUCT(TimeAndUserIDRequest, (), (start_time, end_time, user_id))

struct FLowMonthTotalRequest {
  // There is no time range here: the caller can pick a site but not the period.
  std::string user_id;
  std::string site_id;
};
BOOST_DESCRIBE_STRUCT(FLowMonthTotalRequest, (), (user_id, site_id))

// ---- replies

struct FlowNumberAndBandwidthResponse_Item {
  // Each declarator needs its own initializer: "time, hit_traffic = 0" would leave time
  // uninitialised.
  int64_t time = 0, hit_traffic = 0, origin_traffic = 0;
};
BOOST_DESCRIBE_STRUCT(FlowNumberAndBandwidthResponse_Item, (), (time, hit_traffic, origin_traffic))
struct FlowNumberAndBandwidthResponse {
  // FlowNumbers and FlowBandwidth both reply with this type, so a field changed for one changes
  // the other. Nothing here derives the summaries from the list; the handler has to keep them
  // consistent.
  int64_t total_summary = 0, hit_summary = 0, origin_summary = 0;
  jsonx::List<FlowNumberAndBandwidthResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(FlowNumberAndBandwidthResponse, (), (total_summary, hit_summary, origin_summary, list))

struct FlowIPsResponse_Item {
  int64_t time = 0, ips = 0;
};
BOOST_DESCRIBE_STRUCT(FlowIPsResponse_Item, (), (time, ips))
struct FlowIPsResponse {
  jsonx::List<FlowIPsResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(FlowIPsResponse, (), (list))

struct MetricValue_Item {
  // One label and its count, used by FlowRegionCount and by both lists of WafRegionApp.
  std::string metric;
  int64_t value = 0;
};
BOOST_DESCRIBE_STRUCT(MetricValue_Item, (), (metric, value))
struct FlowRegionCountResponse {
  jsonx::List<MetricValue_Item> list;
};
BOOST_DESCRIBE_STRUCT(FlowRegionCountResponse, (), (list))

struct FLowMonthTotalResponse {
  int64_t hit_traffic = 0, ssl_num = 0, waf_num = 0;
};
BOOST_DESCRIBE_STRUCT(FLowMonthTotalResponse, (), (hit_traffic, ssl_num, waf_num))

struct WafMenaceResponse {
  int64_t waf_num = 0;
  std::string waf_region;
  std::string waf_type;
};
BOOST_DESCRIBE_STRUCT(WafMenaceResponse, (), (waf_num, waf_region, waf_type))

struct WafRegionAppResponse {
  jsonx::List<MetricValue_Item> region_list;
  jsonx::List<MetricValue_Item> app_list;
};
BOOST_DESCRIBE_STRUCT(WafRegionAppResponse, (), (region_list, app_list))

struct WafInfoResponse {
  int64_t prevent_num = 0;
  // The item type belongs to the shared rankings, so a change made there also alters this reply
  // and PropertyInfoResponse.
  jsonx::List<RankResponse_Item> ssl_list;
  jsonx::List<RankResponse_Item> type_list;
};
BOOST_DESCRIBE_STRUCT(WafInfoResponse, (), (prevent_num, ssl_list, type_list))

struct PropertyInfoResponse {
  int64_t total_summary = 0, hit_summary = 0, origin_summary = 0;
  jsonx::List<RankResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(PropertyInfoResponse, (), (total_summary, hit_summary, origin_summary, list))

struct DNSCountResponse_Item {
  // Boost.Describe exposes identifiers as written, so changing the case of noCount would change
  // the name that readers of the description see.
  int64_t time = 0, hit_count = 0, noCount = 0;
};
BOOST_DESCRIBE_STRUCT(DNSCountResponse_Item, (), (time, hit_count, noCount))
struct DNSCountResponse {
  jsonx::List<DNSCountResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(DNSCountResponse, (), (list))

struct InfoTotalResponse {
  int64_t total_bytes = 0, total_requests = 0;
  F32 hit_rate;
  int64_t top_speed = 0;
};
BOOST_DESCRIBE_STRUCT(InfoTotalResponse, (), (total_bytes, total_requests, hit_rate, top_speed))

struct InfoRegionResponse_Item {
  std::string region;
  int64_t total_bytes = 0, total_requests = 0;
};
BOOST_DESCRIBE_STRUCT(InfoRegionResponse_Item, (), (region, total_bytes, total_requests))
struct InfoRegionResponse {
  jsonx::List<InfoRegionResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(InfoRegionResponse, (), (list))

using SiteInfoResponse_Item = TimeValue_Item;
// Holds five figures, each followed by its own series. The series share one item type although
// hit_rate is an F32 and the other four figures are integers.
struct SiteInfoResponse {
  int64_t total_ips = 0;
  jsonx::List<SiteInfoResponse_Item> ip_list;
  int64_t total_requests = 0;
  jsonx::List<SiteInfoResponse_Item> request_list;
  F32 hit_rate;
  jsonx::List<SiteInfoResponse_Item> hit_rate_list;
  int64_t total_bytes = 0;
  jsonx::List<SiteInfoResponse_Item> byte_list;
  int64_t total_hit_bytes = 0;
  jsonx::List<SiteInfoResponse_Item> hit_byte_list;
};
BOOST_DESCRIBE_STRUCT(SiteInfoResponse, (),
                      (total_ips, ip_list, total_requests, request_list, hit_rate, hit_rate_list, total_bytes,
                       byte_list, total_hit_bytes, hit_byte_list))

class StatisticServiceHTTPServer : public virtual common::statistic::v1::RankServiceHTTPServer<RankRequest> {
 public:
  // The ranking base is virtual, so an implementation that also reaches it through another virtual
  // path holds one ranking subobject, and one override serves both paths.
  virtual DNSCountResponse DNSCount(const Context& ctx, const CommonRequest& req) = 0;
  // The capital L in FLow is part of the method's name, and the route table takes a pointer to
  // this member, so a rename has to be made in both places.
  virtual FLowMonthTotalResponse FLowMonthTotal(const Context& ctx, const FLowMonthTotalRequest& req) = 0;
  virtual FlowNumberAndBandwidthResponse FlowBandwidth(const Context& ctx, const CommonRequest& req) = 0;
  virtual FlowIPsResponse FlowIPs(const Context& ctx, const CommonRequest& req) = 0;
  virtual FlowNumberAndBandwidthResponse FlowNumbers(const Context& ctx, const CommonRequest& req) = 0;
  virtual FlowRegionCountResponse FlowRegionCount(const Context& ctx, const CommonRequest& req) = 0;
  virtual InfoRegionResponse InfoRegion(const Context& ctx, const TimeAndUserIDRequest& req) = 0;
  virtual InfoTotalResponse InfoTotal(const Context& ctx, const TimeAndUserIDRequest& req) = 0;
  virtual PropertyInfoResponse PropertyInfo(const Context& ctx, const CommonRequest& req) = 0;
  virtual SiteInfoResponse SiteInfo(const Context& ctx, const CommonRequest& req) = 0;
  virtual WafInfoResponse WafInfo(const Context& ctx, const CommonRequest& req) = 0;
  virtual WafMenaceResponse WafMenace(const Context& ctx, const CommonRequest& req) = 0;
  virtual WafRegionAppResponse WafRegionApp(const Context& ctx, const CommonRequest& req) = 0;
};

// The 24 routes of the customer listener (the shared rankings among them), in table order.
std::vector<common::BoundRoute> RegisterStatisticServiceHTTPServer(StatisticServiceHTTPServer& srv);

}  // namespace qv::api::user::statistic::v1
