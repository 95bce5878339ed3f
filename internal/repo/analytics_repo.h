/*
 * Declares the records exchanged with the analytics service and the client that sends and reads
 * them. A caller fills a request record, passes it with a context to one of three interfaces, and
 * gets a reply record or list by value; Bigdata implements all three over one private POST helper,
 * apart from one GET call. Request keys are written by hand in the implementation, whereas reply
 * keys are the member names listed in the BOOST_DESCRIBE_STRUCT lines. Renaming a request member
 * is therefore harmless on the wire, but renaming a reply member changes which key is read.
 */
#pragma once
// Client of the outside analytics service ("bigdata"): traffic figures read over HTTP with JSON.
// A thin pass-through: no cache, no retry, no conversion. Every call checks its request first
// (plain errors with fixed texts), then posts the request record as JSON and decodes the bare JSON
// reply. Failures are PlainError: "获取数据失败" (no answer, status other than 200, empty body) or
// "解析数据失败" (the reply does not decode); the node summary has texts of its own.
//
// Every call is bounded by the context's deadline and by the configured timeout; a timeout of 0
// leaves the context's deadline alone (requests always carry one).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "internal/conf/conf.h"
#include "pkg/context/context.h"

namespace qv::repo::analytics {

// ---------------------------------------------------------------------------------------------
// Requests

struct TimeRange {
  // 0 means "not given" and is refused by calls that check the range. endTm may equal startTm but
  // not come before it.
  int64_t startTm = 0;
  int64_t endTm = 0;
};

// "siteId" left out when 0, "rawSite" when empty.
struct SiteReq {
  // Sent as a JSON string, "7" for 7.
  int64_t siteId = 0;
  std::string rawSite;
};

// Sent as numbers under these names, zeros included; no check is made on either before the request
// goes out.
struct Pager {
  int32_t p_page = 0;
  int32_t p_size = 0;
};

// TimeRange then SiteReq: the body of every admin site call.
struct ASiteCmd {
  // Must come first: SitePart in the implementation builds this record by position, time and then
  // site.
  TimeRange time;
  SiteReq site;
};

// RankPart fills this by position from a customer ranking, so the member order here and there must
// agree.
struct ARankCommonCmd {
  TimeRange time;
  SiteReq site;
  Pager pager;
};

// "nodes" is null when empty.
struct ANodeMetricCmd {
  // The node list is tested before this range, so an empty list is the error reported when both
  // are bad.
  TimeRange time;
  std::vector<std::string> nodes;
};

// Unlike ANodeMetricCmd, an empty node list is accepted and goes out as null. Paging is held
// directly here, not through Pager, but uses the same keys.
struct ANodesListCmd {
  TimeRange time;
  std::vector<std::string> nodes;
  int32_t p_page = 0;
  int32_t p_size = 0;
};

// Sent as the query parameters "start" and "end".
struct ANodesSummaryCmd {
  // Both must be set, and End may equal Start but not precede it. These have error texts of their
  // own, separate from those for TimeRange.
  int64_t Start = 0;
  int64_t End = 0;
};

// The common customer request: both ids must be above 0 and the range valid, or the call throws
// before sending. rawSite is optional and its key is left out when empty.
struct UserCommonCmd {
  TimeRange time;
  int64_t userId = 0;
  int64_t siteId = 0;
  std::string rawSite;
};

// Sent as an ARankCommonCmd: the user id is checked, not sent.
struct URankCommonCmd {
  // Checked as a whole by CheckU; afterwards only time, siteId, rawSite and the pager are carried
  // over.
  UserCommonCmd common;
  Pager pager;
};

// For customer calls that name no site: the body holds the time range and the user id, nothing
// else.
struct TimeAndUserIDCmd {
  TimeRange time;
  int64_t userId = 0;
};

// No time range is sent. userId must not be 0, while siteId is sent even when 0, as "0".
struct UFlowMonthTotalCmd {
  int64_t userId = 0;
  int64_t siteId = 0;
};

// The times are flat members rather than a TimeRange, yet use the same keys on the wire. The ids
// go out as strings.
struct BillFlowTotalCmd {
  int64_t startTm = 0;
  int64_t endTm = 0;
  int64_t userId = 0;
  int64_t siteId = 0;
};

// ---------------------------------------------------------------------------------------------
// Replies (absent keys stay zero; a null body gives the zero record or an empty list). Each is
// described with the keys the service sends, read by ReadReply (analytics_reply.h).

struct AFlowInfoResItem {
  // The "= 0" initializers matter: a null or absent key leaves its member untouched, and without
  // them it would hold an indeterminate value.
  int64_t time = 0, clientTraffic = 0, buyTraffic = 0, hitTraffic = 0, originTraffic = 0;
};
// Lists the members ReadReply can see; one left out here stays zero with no error. The empty
// parentheses say there are no base classes. The line must stay in the namespace of the struct,
// where Boost.Describe looks it up.
BOOST_DESCRIBE_STRUCT(AFlowInfoResItem, (), (time, clientTraffic, buyTraffic, hitTraffic, originTraffic))
struct AFlowBandwidthResItem {
  // Like AFlowInfoResItem without clientTraffic; if the service sent that key here, it would be
  // skipped as unknown.
  int64_t time = 0, buyTraffic = 0, hitTraffic = 0, originTraffic = 0;
};
BOOST_DESCRIBE_STRUCT(AFlowBandwidthResItem, (), (time, buyTraffic, hitTraffic, originTraffic))
struct AFlowNumbersResItem {
  int64_t time = 0, requests = 0, hits = 0;
};
BOOST_DESCRIBE_STRUCT(AFlowNumbersResItem, (), (time, requests, hits))
struct AFlowHitRateResItem {
  // Integer, so a time sent as "1" or as 2.0 fails the whole reply.
  int64_t time = 0;
  // Floats accept whole numbers as well as fractions, but not quoted numbers, nor values beyond
  // float's range such as 1e39.
  float requestHit = 0, trafficHit = 0;
};
BOOST_DESCRIBE_STRUCT(AFlowHitRateResItem, (), (time, requestHit, trafficHit))
struct TimeValueItem {
  // Shared by AWafCount and by the lists in UInfoSiteRes, so a new or renamed member changes both
  // replies.
  int64_t time = 0, value = 0;
};
BOOST_DESCRIBE_STRUCT(TimeValueItem, (), (time, value))
struct DNSCountResItem {
  // Serves both ADNSCount and UDNSCount, as the customer call returns the admin result unchanged.
  int64_t time = 0, hitCount = 0, noCount = 0;
};
BOOST_DESCRIBE_STRUCT(DNSCountResItem, (), (time, hitCount, noCount))
struct FlowIPsTimeItem {
  // Reached in two shapes: UFlowIPs gets a bare array of these, while AFlowIPs gets them under
  // "times" beside a maximum.
  int64_t time = 0, ips = 0;
};
BOOST_DESCRIBE_STRUCT(FlowIPsTimeItem, (), (time, ips))
struct TrafficPoint {
  // One entry of the list in FlowNumberAndBandwidthRes.
  int64_t time = 0, hitTraffic = 0, originTraffic = 0;
};
BOOST_DESCRIBE_STRUCT(TrafficPoint, (), (time, hitTraffic, originTraffic))
struct UpDownPoint {
  // One entry of the metrics in ANodesSummaryRes; the per-node reply uses the wider
  // NodesMetricResMetrics.
  int64_t time = 0, up = 0, down = 0;
};
BOOST_DESCRIBE_STRUCT(UpDownPoint, (), (time, up, down))
struct NodesMetricResMetrics {
  // Integers and floats are read by different rules: "up":2.0 fails, while "cpu":1 is accepted and
  // becomes 1.0f.
  int64_t time = 0, up = 0, down = 0;
  float cpu = 0, memory = 0, cached = 0, cacheRead = 0, cacheWrite = 0;
  int64_t connection = 0;
};
BOOST_DESCRIBE_STRUCT(NodesMetricResMetrics, (),
                      (time, up, down, cpu, memory, cached, cacheRead, cacheWrite, connection))

// {"metric", "value", "total"}
struct ShareItem {
  // Used by share lists and rankings alike, for example with a path such as "/a" as the metric. A
  // null item in a list becomes an item with an empty metric and zeros.
  std::string metric;
  int64_t value = 0, total = 0;
};
BOOST_DESCRIBE_STRUCT(ShareItem, (), (metric, value, total))
// {"metric", "value"}
struct MetricValue {
  // The two-key form used by UFlowRegionCount and UWafRegionAppRes. If a "total" were sent it
  // would be skipped, so code that needs it has to use ShareItem.
  std::string metric;
  int64_t value = 0;
};
BOOST_DESCRIBE_STRUCT(MetricValue, (), (metric, value))

struct RankCommonRes {
  // Taken as sent; the client does not work out totalPage itself. For instance, 21 rows at size 10
  // arrive with totalPage 3. A count of 2147483648 or more does not fit int32 and fails the whole
  // reply.
  int32_t page = 0, totalPage = 0, size = 0, totalCnt = 0;
  std::vector<ShareItem> list;
};
// The list items are read through ShareItem's own description, so nested records need one as well.
BOOST_DESCRIBE_STRUCT(RankCommonRes, (), (page, totalPage, size, totalCnt, list))
struct ASiteSummaryRes {
  // A null reply gives this record with zeros, not an error, so a caller cannot tell "no data"
  // from real zeros.
  int64_t totalBytes = 0, totalRequests = 0;
  float hitRate = 0;
  int64_t topSpeed = 0, rawSites = 0, menaces = 0;
};
BOOST_DESCRIBE_STRUCT(ASiteSummaryRes, (), (totalBytes, totalRequests, hitRate, topSpeed, rawSites, menaces))
struct AFlowIPsRes {
  // Stands beside the list as a value of the service's own; the client does not compare it with
  // the entries.
  int64_t maxIp = 0;
  std::vector<FlowIPsTimeItem> times;
};
BOOST_DESCRIBE_STRUCT(AFlowIPsRes, (), (maxIp, times))
struct ANodeMetricRes {
  // These bounds and averages are read, not computed from metrics, so they may be non-zero while
  // the list is empty.
  int64_t upMax = 0, upAver = 0, upMin = 0, downMax = 0, downAver = 0, downMin = 0;
  std::vector<NodesMetricResMetrics> metrics;
};
BOOST_DESCRIBE_STRUCT(ANodeMetricRes, (), (upMax, upAver, upMin, downMax, downAver, downMin, metrics))
struct ANodesSummaryRes {
  // A number here, although the node requests use the same key for a list of ids.
  int64_t nodes = 0;
  std::vector<UpDownPoint> metrics;
};
BOOST_DESCRIBE_STRUCT(ANodesSummaryRes, (), (nodes, metrics))
struct NodeRegionRef {
  // Has no description of its own, so ReadReply could not read it as it stands; it is not part of
  // what the service sends.
  std::string ID;
  std::string Name;
};
// Only "nodeId" comes from the service; the rest is filled in from the database.
struct Node {
  // The id is a string, and a numeric id in the reply would be refused.
  std::string nodeId;
  std::vector<std::string> NodePublicIP;
  std::vector<std::string> NodePrivateIP;
  // Stays empty after decoding even when the reply carries a "NodeName" key.
  std::string NodeName;
  NodeRegionRef NodeRegion;
};
// Leaving the other members out is deliberate in effect: listing one would let the reply set a
// value that is meant to come from the database.
BOOST_DESCRIBE_STRUCT(Node, (), (nodeId))
struct ANodesListRes {
  // The same paging members as RankCommonRes, with the same int32 limit; only the item type
  // differs.
  int32_t size = 0, page = 0, totalPage = 0, totalCnt = 0;
  std::vector<Node> list;
};
BOOST_DESCRIBE_STRUCT(ANodesListRes, (), (size, page, totalPage, totalCnt, list))
struct FlowNumberAndBandwidthRes {
  // Returned by both UFlowNumbers and UFlowBandwidth, which differ only in path; the record itself
  // does not say which of the two was asked for.
  int64_t totalSummary = 0, hitSummary = 0, originSummary = 0;
  std::vector<TrafficPoint> list;
};
BOOST_DESCRIBE_STRUCT(FlowNumberAndBandwidthRes, (), (totalSummary, hitSummary, originSummary, list))
struct UFlowMonthTotalRes {
  // All three are zero if the service answers null.
  int64_t hitTraffic = 0, sslNum = 0, wafNum = 0;
};
BOOST_DESCRIBE_STRUCT(UFlowMonthTotalRes, (), (hitTraffic, sslNum, wafNum))
struct UWafMenaceRes {
  int64_t wafNum = 0;
  // Plain strings: a null leaves them empty, but true or a number throws.
  std::string wafRegion, wafType;
};
BOOST_DESCRIBE_STRUCT(UWafMenaceRes, (), (wafNum, wafRegion, wafType))
struct UWafRegionAppRes {
  // Two independent lists; either can be null or absent and is then empty.
  std::vector<MetricValue> regionList, appList;
};
BOOST_DESCRIBE_STRUCT(UWafRegionAppRes, (), (regionList, appList))
struct UWafInfoRes {
  int64_t preventNum = 0;
  // These hold ShareItem with a total, while the lists of UWafRegionAppRes hold MetricValue
  // without one.
  std::vector<ShareItem> sslList, typeList;
};
BOOST_DESCRIBE_STRUCT(UWafInfoRes, (), (preventNum, sslList, typeList))
struct UPropertyInfoRes {
  // The same three sums as FlowNumberAndBandwidthRes, but the list holds shares by metric and not
  // points in time.
  int64_t totalSummary = 0, hitSummary = 0, originSummary = 0;
  std::vector<ShareItem> list;
};
BOOST_DESCRIBE_STRUCT(UPropertyInfoRes, (), (totalSummary, hitSummary, originSummary, list))
struct UInfoTotalRes {
  // A subset of ASiteSummaryRes: the same four keys, without rawSites and menaces.
  int64_t totalBytes = 0, totalRequests = 0;
  float hitRate = 0;
  int64_t topSpeed = 0;
};
BOOST_DESCRIBE_STRUCT(UInfoTotalRes, (), (totalBytes, totalRequests, hitRate, topSpeed))
struct UInfoRegionResItem {
  // UInfoRegion returns a bare array of these, so an object at the top of the reply is a decode
  // error.
  std::string region;
  int64_t totalBytes = 0, totalRequests = 0;
};
BOOST_DESCRIBE_STRUCT(UInfoRegionResItem, (), (region, totalBytes, totalRequests))
struct UInfoSiteRes {
  // Scalars and their lists are decoded separately, and the client does not check that they agree;
  // a list may be empty beside a non-zero total.
  int64_t totalIps = 0;
  std::vector<TimeValueItem> ipList;
  int64_t totalRequests = 0;
  std::vector<TimeValueItem> requestList;
  float hitRate = 0;
  std::vector<TimeValueItem> hitRateList;
  int64_t totalBytes = 0;
  std::vector<TimeValueItem> byteList;
  int64_t totalHitBytes = 0;
  std::vector<TimeValueItem> hitByteList;
};
// The names must match the service's keys letter for letter: "total_bytes" or "TotalBytes" would
// leave totalBytes at 0.
BOOST_DESCRIBE_STRUCT(UInfoSiteRes, (),
                      (totalIps, ipList, totalRequests, requestList, hitRate, hitRateList, totalBytes, byteList,
                       totalHitBytes, hitByteList))
// One host name of a site ("rawSite": record name, ".", site domain) and its bytes in the window.
struct BillFlowSubdomain {
  std::string rawSite;
  // Read as an integer throughout, so counts above 2^53 keep their last digits, which a reader
  // going through double would round.
  int64_t bytes = 0;
};
BOOST_DESCRIBE_STRUCT(BillFlowSubdomain, (), (rawSite, bytes))

// ---------------------------------------------------------------------------------------------
// The three interfaces

class BigdataAdmin {
 public:
  // Virtual so that deleting a client through this interface runs the destructor of Bigdata; the
  // other two interfaces need theirs for the same reason.
  virtual ~BigdataAdmin() = default;
  // Calls that take an ASiteCmd refuse a bad time range before any request; the site part is not
  // checked and may be empty.
  virtual std::vector<DNSCountResItem> ADNSCount(const Context& ctx, const ASiteCmd& c) = 0;
  virtual std::vector<AFlowBandwidthResItem> AFlowBandwidth(const Context& ctx, const ASiteCmd& c) = 0;
  virtual std::vector<AFlowHitRateResItem> AFlowHitRate(const Context& ctx, const ASiteCmd& c) = 0;
  virtual AFlowIPsRes AFlowIPs(const Context& ctx, const ASiteCmd& c) = 0;
  virtual std::vector<AFlowInfoResItem> AFlowInfo(const Context& ctx, const ASiteCmd& c) = 0;
  virtual std::vector<AFlowNumbersResItem> AFlowNumbers(const Context& ctx, const ASiteCmd& c) = 0;
  virtual ANodesListRes ANodeList(const Context& ctx, const ANodesListCmd& c) = 0;
  virtual ANodeMetricRes ANodeMetric(const Context& ctx, const ANodeMetricCmd& c) = 0;
  // The only call sent as a GET, and the only one whose error text contains the underlying cause.
  virtual ANodesSummaryRes ANodesSummary(const Context& ctx, const ANodesSummaryCmd& c) = 0;
  virtual std::vector<ShareItem> APropertyContent(const Context& ctx, const ASiteCmd& c) = 0;
  virtual std::vector<ShareItem> APropertyFlow(const Context& ctx, const ASiteCmd& c) = 0;
  // Rankings share one reply type, so the caller has to remember which ranking a result belongs
  // to.
  virtual RankCommonRes ARankRawSite(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankReferCount(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankReferFlow(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankUaBrowserCount(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankUaBrowserFlow(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankUaDeviceCount(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankUaDeviceFlow(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankUaSysCount(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankUaSysFlow(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankUrlCount(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual RankCommonRes ARankUrlFlow(const Context& ctx, const ARankCommonCmd& c) = 0;
  virtual std::vector<ShareItem> ARegionCount(const Context& ctx, const ASiteCmd& c) = 0;
  virtual std::vector<ShareItem> ARegionFlow(const Context& ctx, const ASiteCmd& c) = 0;
  virtual ASiteSummaryRes ASiteSummary(const Context& ctx, const ASiteCmd& c) = 0;
  // Takes the range alone and returns a single number; a null reply gives 0.
  virtual int64_t ASites(const Context& ctx, const TimeRange& c) = 0;
  virtual std::vector<ShareItem> AWafCode(const Context& ctx, const ASiteCmd& c) = 0;
  virtual std::vector<TimeValueItem> AWafCount(const Context& ctx, const ASiteCmd& c) = 0;
  virtual std::vector<ShareItem> AWafRegion(const Context& ctx, const ASiteCmd& c) = 0;
};

class BigdataUser {
 public:
  // Method names begin with U here and with A in BigdataAdmin, so one class can implement both
  // without a clash between overrides.
  virtual ~BigdataUser() = default;
  virtual std::vector<DNSCountResItem> UDNSCount(const Context& ctx, const UserCommonCmd& c) = 0;
  virtual FlowNumberAndBandwidthRes UFlowBandwidth(const Context& ctx, const UserCommonCmd& c) = 0;
  virtual std::vector<FlowIPsTimeItem> UFlowIPs(const Context& ctx, const UserCommonCmd& c) = 0;
  // Together with UInfoRegion and UInfoTotal, one of the calls that do not take the common
  // customer record and so do not pass through CheckU.
  virtual UFlowMonthTotalRes UFlowMonthTotal(const Context& ctx, const UFlowMonthTotalCmd& c) = 0;
  virtual FlowNumberAndBandwidthRes UFlowNumbers(const Context& ctx, const UserCommonCmd& c) = 0;
  virtual std::vector<MetricValue> UFlowRegionCount(const Context& ctx, const UserCommonCmd& c) = 0;
  virtual std::vector<UInfoRegionResItem> UInfoRegion(const Context& ctx, const TimeAndUserIDCmd& c) = 0;
  virtual UInfoSiteRes UInfoSite(const Context& ctx, const UserCommonCmd& c) = 0;
  virtual UInfoTotalRes UInfoTotal(const Context& ctx, const TimeAndUserIDCmd& c) = 0;
  virtual UPropertyInfoRes UPropertyInfo(const Context& ctx, const UserCommonCmd& c) = 0;
  virtual RankCommonRes URankRawSite(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankReferCount(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankReferFlow(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankUaBrowserCount(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankUaBrowserFlow(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankUaDeviceCount(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankUaDeviceFlow(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankUaSysCount(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankUaSysFlow(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankUrlCount(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual RankCommonRes URankUrlFlow(const Context& ctx, const URankCommonCmd& c) = 0;
  virtual UWafInfoRes UWafInfo(const Context& ctx, const UserCommonCmd& c) = 0;
  virtual UWafMenaceRes UWafMenace(const Context& ctx, const UserCommonCmd& c) = 0;
  virtual UWafRegionAppRes UWafRegionApp(const Context& ctx, const UserCommonCmd& c) = 0;
};

class BigdataBill {
 public:
  virtual ~BigdataBill() = default;
  // POST "/bill/flow/total"; no check. The bytes of each host name of the site in the window.
  virtual std::vector<BillFlowSubdomain> BillFlowTotal(const Context& ctx, const BillFlowTotalCmd& c) = 0;
};

// The client: one HTTP client (JSON content type, base URL without trailing "/", time limit).
class Bigdata final : public BigdataAdmin, public BigdataUser, public BigdataBill {
 public:
  // Reads only the base URL and the timeout from the configuration and opens no connection itself.
  explicit Bigdata(const conf::Bigdata& c);

  // The reference is valid only as long as the client lives.
  const std::string& base_url() const { return base_url_; }
  // The configured limit of one call; 0: the request deadline alone.
  std::chrono::milliseconds timeout() const { return timeout_; }

  // The admin overrides, apart from the node calls and ASites, are generated by a macro table in
  // the implementation. A new site call needs an entry there, a declaration here and one in
  // BigdataAdmin.
  std::vector<DNSCountResItem> ADNSCount(const Context& ctx, const ASiteCmd& c) override;
  std::vector<AFlowBandwidthResItem> AFlowBandwidth(const Context& ctx, const ASiteCmd& c) override;
  std::vector<AFlowHitRateResItem> AFlowHitRate(const Context& ctx, const ASiteCmd& c) override;
  AFlowIPsRes AFlowIPs(const Context& ctx, const ASiteCmd& c) override;
  std::vector<AFlowInfoResItem> AFlowInfo(const Context& ctx, const ASiteCmd& c) override;
  std::vector<AFlowNumbersResItem> AFlowNumbers(const Context& ctx, const ASiteCmd& c) override;
  ANodesListRes ANodeList(const Context& ctx, const ANodesListCmd& c) override;
  ANodeMetricRes ANodeMetric(const Context& ctx, const ANodeMetricCmd& c) override;
  ANodesSummaryRes ANodesSummary(const Context& ctx, const ANodesSummaryCmd& c) override;
  std::vector<ShareItem> APropertyContent(const Context& ctx, const ASiteCmd& c) override;
  std::vector<ShareItem> APropertyFlow(const Context& ctx, const ASiteCmd& c) override;
  RankCommonRes ARankRawSite(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankReferCount(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankReferFlow(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankUaBrowserCount(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankUaBrowserFlow(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankUaDeviceCount(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankUaDeviceFlow(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankUaSysCount(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankUaSysFlow(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankUrlCount(const Context& ctx, const ARankCommonCmd& c) override;
  RankCommonRes ARankUrlFlow(const Context& ctx, const ARankCommonCmd& c) override;
  std::vector<ShareItem> ARegionCount(const Context& ctx, const ASiteCmd& c) override;
  std::vector<ShareItem> ARegionFlow(const Context& ctx, const ASiteCmd& c) override;
  ASiteSummaryRes ASiteSummary(const Context& ctx, const ASiteCmd& c) override;
  int64_t ASites(const Context& ctx, const TimeRange& c) override;
  std::vector<ShareItem> AWafCode(const Context& ctx, const ASiteCmd& c) override;
  std::vector<TimeValueItem> AWafCount(const Context& ctx, const ASiteCmd& c) override;
  std::vector<ShareItem> AWafRegion(const Context& ctx, const ASiteCmd& c) override;

  // Checks the customer record and then calls ADNSCount on this same object; the URank methods
  // call their ARank counterparts in the same way. A change to an admin method therefore changes
  // the customer result too.
  std::vector<DNSCountResItem> UDNSCount(const Context& ctx, const UserCommonCmd& c) override;
  FlowNumberAndBandwidthRes UFlowBandwidth(const Context& ctx, const UserCommonCmd& c) override;
  std::vector<FlowIPsTimeItem> UFlowIPs(const Context& ctx, const UserCommonCmd& c) override;
  UFlowMonthTotalRes UFlowMonthTotal(const Context& ctx, const UFlowMonthTotalCmd& c) override;
  FlowNumberAndBandwidthRes UFlowNumbers(const Context& ctx, const UserCommonCmd& c) override;
  std::vector<MetricValue> UFlowRegionCount(const Context& ctx, const UserCommonCmd& c) override;
  std::vector<UInfoRegionResItem> UInfoRegion(const Context& ctx, const TimeAndUserIDCmd& c) override;
  UInfoSiteRes UInfoSite(const Context& ctx, const UserCommonCmd& c) override;
  UInfoTotalRes UInfoTotal(const Context& ctx, const TimeAndUserIDCmd& c) override;
  UPropertyInfoRes UPropertyInfo(const Context& ctx, const UserCommonCmd& c) override;
  RankCommonRes URankRawSite(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankReferCount(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankReferFlow(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankUaBrowserCount(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankUaBrowserFlow(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankUaDeviceCount(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankUaDeviceFlow(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankUaSysCount(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankUaSysFlow(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankUrlCount(const Context& ctx, const URankCommonCmd& c) override;
  RankCommonRes URankUrlFlow(const Context& ctx, const URankCommonCmd& c) override;
  UWafInfoRes UWafInfo(const Context& ctx, const UserCommonCmd& c) override;
  UWafMenaceRes UWafMenace(const Context& ctx, const UserCommonCmd& c) override;
  UWafRegionAppRes UWafRegionApp(const Context& ctx, const UserCommonCmd& c) override;

  std::vector<BillFlowSubdomain> BillFlowTotal(const Context& ctx, const BillFlowTotalCmd& c) override;

 private:
  // The one POST exchange: sends `body` to base URL + path and returns the accepted reply body.
  std::string post(const Context& ctx, const std::string& path, const std::string& body);

  // Set once in the constructor with trailing slashes removed; the paths appended to it begin with
  // "/".
  std::string base_url_;
  // Whole seconds from the configuration, held as milliseconds. When it is 0, requests are sent
  // with a fallback limit of 60 seconds.
  std::chrono::milliseconds timeout_;
};

// One client each, from the one configuration record.
std::shared_ptr<BigdataAdmin> NewBigdataAdmin(const conf::Bigdata& c);
// Returns a new client, not the one behind the admin pointer, so the lifetimes of the two are
// independent.
std::shared_ptr<BigdataUser> NewBigdataUser(const conf::Bigdata& c);
std::shared_ptr<BigdataBill> NewBigdataBill(const conf::Bigdata& c);

}  // namespace qv::repo::analytics
