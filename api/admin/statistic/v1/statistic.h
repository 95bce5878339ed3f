/*
 * Declares the query messages, replies and handlers of the statistics routes. Most requests give a
 * start and an end time, narrowed by site, node or region, and many replies are lists of points or
 * labelled rows. The ranking messages and handlers come from the shared statistics package, with
 * RankRequest plugged in as the request type. Several names are aliases of one struct, so changing
 * that struct changes every route that uses it. Reflection sees just the members named in the
 * describe macros, under exactly those names.
 */
#pragma once
// admin.statistic.v1: the operators' statistics routes (GET, query parameters).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "api/common/statistic/v1/statistic.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::statistic::v1 {

using common::statistic::v1::F32;
using common::statistic::v1::RankResponse;
using common::statistic::v1::RankResponse_Item;
using common::statistic::v1::TimeValue_Item;

// ---- requests

struct ItemCountRequest {
  // NodeSummaryRequest is an alias of this struct, so a field added for the item counts is also
  // accepted by the node summary.
  int64_t start_time = 0;
  int64_t end_time = 0;
};
BOOST_DESCRIBE_STRUCT(ItemCountRequest, (), (start_time, end_time))
using NodeSummaryRequest = ItemCountRequest;

// The fourteen site routes share one shape.
struct SiteRequest {
  int64_t start_time = 0;
  int64_t end_time = 0;
  // Both site fields are plain strings and may be empty together or filled together; the message
  // sets no priority between them.
  std::string site_id;
  std::string raw_site;
};
BOOST_DESCRIBE_STRUCT(SiteRequest, (), (start_time, end_time, site_id, raw_site))

struct RankRequest {
  // SiteRequest's fields plus paging. It is the template argument of the ranking base class and of
  // the helper that adds the ranking routes, so replacing it means changing both.
  int64_t start_time = 0;
  int64_t end_time = 0;
  std::string site_id;
  std::string raw_site;
  int32_t page_size = 0;
  int32_t page_num = 0;
};
BOOST_DESCRIBE_STRUCT(RankRequest, (), (start_time, end_time, site_id, raw_site, page_size, page_num))

struct NodeDetailRequest {
  int64_t start_time = 0;
  int64_t end_time = 0;
  std::string node_id;
};
BOOST_DESCRIBE_STRUCT(NodeDetailRequest, (), (start_time, end_time, node_id))

struct NodeListRequest {
  int64_t start_time = 0;
  int64_t end_time = 0;
  // Node and region filters are separate, and an omitted one arrives as an empty string.
  std::string node_id;
  std::string region_id;
  int32_t page_size = 0;
  int32_t page_num = 0;
};
BOOST_DESCRIBE_STRUCT(NodeListRequest, (), (start_time, end_time, node_id, region_id, page_size, page_num))

struct OriginListRequest {
  // Pages by limit and offset in 64 bits, unlike the node list and the rankings, which take a
  // 32-bit page size and page number. Paging code cannot be shared between them without
  // converting.
  int64_t limit = 0;
  int64_t offset = 0;
  std::string sort;
  std::string order;
  std::string user_name;
  std::string site_id;
};
BOOST_DESCRIBE_STRUCT(OriginListRequest, (), (limit, offset, sort, order, user_name, site_id))

// ---- replies

struct ItemCountResponse {
  int64_t site = 0;
  int64_t node = 0;
  int64_t origin = 0;
};
BOOST_DESCRIBE_STRUCT(ItemCountResponse, (), (site, node, origin))

struct SiteSummaryResponse {
  int64_t total_bytes = 0;
  int64_t total_requests = 0;
  // F32 is the shared package's type for fractional figures. It has no initialiser here, so F32
  // itself decides the starting value.
  F32 hit_rate;
  int64_t top_speed = 0;
  int64_t raw_sites = 0;
  int64_t menaces = 0;
};
BOOST_DESCRIBE_STRUCT(SiteSummaryResponse, (), (total_bytes, total_requests, hit_rate, top_speed, raw_sites, menaces))

struct SiteTrafficResponse_Item {
  // An initialiser covers just its own name, so each member repeats = 0; without it, a
  // default-initialised item would hold an indeterminate value.
  int64_t time = 0, client_traffic = 0, billing_traffic = 0, hit_traffic = 0, origin_traffic = 0;
};
BOOST_DESCRIBE_STRUCT(SiteTrafficResponse_Item, (), (time, client_traffic, billing_traffic, hit_traffic, origin_traffic))
struct SiteTrafficResponse {
  // Not set to Empty(), unlike the list in the plan query's reply, so it begins in the default
  // state of jsonx::List. The other list replies below do the same.
  jsonx::List<SiteTrafficResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteTrafficResponse, (), (list))

struct SiteBandwidthResponse_Item {
  // Has no client series, although the traffic points carry one.
  int64_t time = 0, billing_bandwidth = 0, hit_bandwidth = 0, origin_bandwidth = 0;
};
BOOST_DESCRIBE_STRUCT(SiteBandwidthResponse_Item, (), (time, billing_bandwidth, hit_bandwidth, origin_bandwidth))
struct SiteBandwidthResponse {
  jsonx::List<SiteBandwidthResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteBandwidthResponse, (), (list))

struct SiteRequestCountResponse_Item {
  // Requests and Hits are capitalised, and the describe macro passes the names on as written.
  // Changing them to lower case would change what reflection-based code and its readers see.
  int64_t time = 0, Requests = 0, Hits = 0;
};
BOOST_DESCRIBE_STRUCT(SiteRequestCountResponse_Item, (), (time, Requests, Hits))
struct SiteRequestCountResponse {
  jsonx::List<SiteRequestCountResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteRequestCountResponse, (), (list))

struct SiteIPCountResponse_Item {
  int64_t time = 0, count = 0;
};
BOOST_DESCRIBE_STRUCT(SiteIPCountResponse_Item, (), (time, count))
struct SiteIPCountResponse {
  // One figure for the whole reply. It is not worked out from the points here, so the handler has
  // to set it along with the list.
  int64_t peakVal = 0;
  jsonx::List<SiteIPCountResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteIPCountResponse, (), (peakVal, list))

struct SiteHitRateResponse_Item {
  int64_t time = 0;
  // Two rates per point, one by requests and one by traffic. They can differ widely: 9 small hits
  // in 10 requests give 0.9 by requests, but far less by traffic if the one miss is large.
  F32 request_hit_rate;
  F32 traffic_hit_rate;
};
BOOST_DESCRIBE_STRUCT(SiteHitRateResponse_Item, (), (time, request_hit_rate, traffic_hit_rate))
struct SiteHitRateResponse {
  jsonx::List<SiteHitRateResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteHitRateResponse, (), (list))

struct RegionItem {
  std::string region;
  // total is repeated in every row, since the reply around the list has no field for it.
  int64_t value = 0, total = 0;
};
BOOST_DESCRIBE_STRUCT(RegionItem, (), (region, value, total))
struct RegionListResponse {
  // Three routes reply with this type through aliases, so a field added for one of them appears in
  // the others.
  jsonx::List<RegionItem> list;
};
BOOST_DESCRIBE_STRUCT(RegionListResponse, (), (list))
using SiteUserRegionTrafficResponse = RegionListResponse;
using SiteUserRegionCountResponse = RegionListResponse;
using SiteWafRegionResponse = RegionListResponse;

using SiteWafCountResponse_Item = TimeValue_Item;
struct SiteWafCountResponse {
  // The points are the shared package's TimeValue_Item, so their fields are changed there and not
  // here.
  jsonx::List<SiteWafCountResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteWafCountResponse, (), (list))

struct SiteWafCodeResponse_Item {
  // Text, so a code need not be a number. This row and the two after it have RegionItem's layout
  // but name the label code, data and content_type; merging them would change the names that
  // reflection exposes.
  std::string code;
  int64_t value = 0, total = 0;
};
BOOST_DESCRIBE_STRUCT(SiteWafCodeResponse_Item, (), (code, value, total))
struct SiteWafCodeResponse {
  jsonx::List<SiteWafCodeResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteWafCodeResponse, (), (list))

struct SiteBandwidthSaveResponse_Item {
  // The row's label, despite the general name; the figures are in value and total.
  std::string data;
  int64_t value = 0, total = 0;
};
BOOST_DESCRIBE_STRUCT(SiteBandwidthSaveResponse_Item, (), (data, value, total))
struct SiteBandwidthSaveResponse {
  jsonx::List<SiteBandwidthSaveResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteBandwidthSaveResponse, (), (list))

struct SiteContentTypeResponse_Item {
  std::string content_type;
  int64_t value = 0, total = 0;
};
BOOST_DESCRIBE_STRUCT(SiteContentTypeResponse_Item, (), (content_type, value, total))
struct SiteContentTypeResponse {
  jsonx::List<SiteContentTypeResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteContentTypeResponse, (), (list))

struct SiteDnsCodeResponse_Item {
  // Carries no sum of the two counts, so a reader who wants one adds them: 30 and 10 give 40.
  int64_t time = 0, hit_count = 0, miss_count = 0;
};
BOOST_DESCRIBE_STRUCT(SiteDnsCodeResponse_Item, (), (time, hit_count, miss_count))
struct SiteDnsCodeResponse {
  jsonx::List<SiteDnsCodeResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(SiteDnsCodeResponse, (), (list))

struct NodeSummaryResponse_Item {
  int64_t time = 0, up = 0, down = 0;
};
BOOST_DESCRIBE_STRUCT(NodeSummaryResponse_Item, (), (time, up, down))
struct NodeSummaryResponse {
  // Not the length of list, which holds points in time; the handler sets it separately.
  int64_t nodes = 0;
  jsonx::List<NodeSummaryResponse_Item> list;
};
BOOST_DESCRIBE_STRUCT(NodeSummaryResponse, (), (nodes, list))

struct NodeDetailResponseMetric {
  int64_t time = 0, up = 0, down = 0;
  // Five F32 members without initialisers, so their starting values come from F32, while the
  // integers around them start at 0.
  F32 cpu, memory, cache, cache_read, cache_write;
  int64_t connection = 0;
};
BOOST_DESCRIBE_STRUCT(NodeDetailResponseMetric, (),
                      (time, up, down, cpu, memory, cache, cache_read, cache_write, connection))
struct NodeDetailResponse {
  // Summaries exist for up and down but not for the F32 metrics. The averages are integers, so up
  // values of 1 and 2, with a mean of 1.5, cannot be shown exactly.
  int64_t up_max = 0, up_min = 0, up_avg = 0, down_max = 0, down_min = 0, down_avg = 0;
  jsonx::List<NodeDetailResponseMetric> metrics;
};
BOOST_DESCRIBE_STRUCT(NodeDetailResponse, (), (up_max, up_min, up_avg, down_max, down_min, down_avg, metrics))

struct NodeListResponse_Region {
  // Held by value in the node row, so a node without a region shows an empty id and name, not a
  // null.
  std::string id;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(NodeListResponse_Region, (), (id, name))
struct NodeListResponse_Node {
  std::string node_id;
  std::string node_name;
  // Addresses are lists because a node may have several of either kind.
  jsonx::List<std::string> public_ip;
  jsonx::List<std::string> private_ip;
  NodeListResponse_Region region;
};
BOOST_DESCRIBE_STRUCT(NodeListResponse_Node, (), (node_id, node_name, public_ip, private_ip, region))
struct NodeListResponse {
  // The request's page_size and page_num are called size and page here. None of the four is
  // derived by the struct: with size 20 and total_cnt 41, the handler has to set total_page to 3
  // for the last record to be reachable.
  int32_t size = 0, page = 0, total_page = 0, total_cnt = 0;
  jsonx::List<NodeListResponse_Node> list;
};
BOOST_DESCRIBE_STRUCT(NodeListResponse, (), (size, page, total_page, total_cnt, list))

struct OriginListResponse_Item {
  std::string user_name;
  std::string site;
  std::string origin;
};
BOOST_DESCRIBE_STRUCT(OriginListResponse_Item, (), (user_name, site, origin))
struct OriginListResponse {
  jsonx::List<OriginListResponse_Item> list;
  // Stored apart from list, so a handler can give the full number of records next to a single page
  // of them.
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(OriginListResponse, (), (list, total))

class StatisticServiceHTTPServer : public virtual common::statistic::v1::RankServiceHTTPServer<RankRequest> {
 public:
  // The ranking handlers are inherited, so an implementation must define them as well as the ones
  // below. The base is virtual, so a class that also reaches it by another virtual path holds one
  // copy of it.
  virtual ItemCountResponse ItemCount(const Context& ctx, const ItemCountRequest& req) = 0;
  virtual SiteSummaryResponse SiteSummary(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteTrafficResponse SiteTraffic(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteBandwidthResponse SiteBandwidth(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteRequestCountResponse SiteRequestCount(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteIPCountResponse SiteIPCount(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteHitRateResponse SiteHitRate(const Context& ctx, const SiteRequest& req) = 0;
  // This handler and SiteUserRegionCount have the same signature apart from their names, since
  // both reply types are aliases of RegionListResponse. Swapping them in the route table would
  // still compile, so check path and handler together when editing either.
  virtual SiteUserRegionTrafficResponse SiteUserRegionTraffic(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteUserRegionCountResponse SiteUserRegionCount(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteWafCountResponse SiteWafCount(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteWafRegionResponse SiteWafRegion(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteWafCodeResponse SiteWafCode(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteBandwidthSaveResponse SiteBandwidthSave(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteContentTypeResponse SiteContentType(const Context& ctx, const SiteRequest& req) = 0;
  virtual SiteDnsCodeResponse SiteDnsCode(const Context& ctx, const SiteRequest& req) = 0;
  // Accepts the same type as ItemCount through an alias, so the compiler does not tell the two
  // requests apart.
  virtual NodeSummaryResponse NodeSummary(const Context& ctx, const NodeSummaryRequest& req) = 0;
  virtual NodeDetailResponse NodeDetail(const Context& ctx, const NodeDetailRequest& req) = 0;
  // Returns its reply by value, so an empty page still yields a message with its paging fields,
  // unlike OriginList below.
  virtual NodeListResponse NodeList(const Context& ctx, const NodeListRequest& req) = 0;
  // Null (no reply message) when the page holds no record.
  virtual jsonx::Msg<OriginListResponse> OriginList(const Context& ctx, const OriginListRequest& req) = 0;
};

// The thirty routes of the admin listener (the shared rankings among them), in table order.
std::vector<common::BoundRoute> RegisterStatisticServiceHTTPServer(StatisticServiceHTTPServer& srv);

}  // namespace qv::api::admin::statistic::v1
