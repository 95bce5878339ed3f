#pragma once
// The operators' statistics: forwards to the analytics service, the dashboard counters, the node
// traffic list completed from the database and the list of customers' origin records.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/repo/analytics_repo.h"
#include "internal/repo/dns_record_repo.h"
#include "internal/repo/node_repo.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/user_repo.h"
#include "pkg/context/context.h"

namespace qv::biz {

namespace bd = repo::analytics;

struct StatisticItemCount {
  int64_t Site = 0;
  int64_t Node = 0;
  int64_t Origin = 0;
};

struct NodeListReq {
  bd::ANodesListCmd cmd;  // its node list is filled here
  std::string NodeID;
  std::string RegionID;
};

struct OriginListReq {
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::string Sort;
  std::string Order;
  int64_t SiteID = 0;
  std::string UserName;
};

struct OriginListItem {
  std::string UserName;
  std::string Site;
  std::string Origin;
};

struct OriginListRes {
  std::vector<OriginListItem> List;
  int64_t Total = 0;
};

class StatisticAdminUsecase {
 public:
  StatisticAdminUsecase(bd::BigdataAdmin& bigdata, repo::NodeRepo& nodes, repo::RegionRepo& regions,
                        repo::UserRepo& users, repo::SiteRepo& sites, repo::DNSRecordOriginRepo& origins)
      : bigdata_(bigdata), nodes_(nodes), regions_(regions), users_(users), sites_(sites), origins_(origins) {}

  // Sites and nodes from the analytics service and live zone records, counted by three concurrent
  // tasks; the first failure in time decides.
  StatisticItemCount ItemCount(const Context& ctx, const bd::ANodesSummaryCmd& c);
  bd::ANodesListRes NodeList(const Context& ctx, NodeListReq r);
  OriginListRes OriginList(const Context& ctx, const OriginListReq& r);

  // Forwards: the client's answer or error, unchanged.
  bd::ASiteSummaryRes SiteSummary(const Context& ctx, const bd::ASiteCmd& c) { return bigdata_.ASiteSummary(ctx, c); }
  std::vector<bd::AFlowInfoResItem> SiteTraffic(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.AFlowInfo(ctx, c);
  }
  std::vector<bd::AFlowBandwidthResItem> SiteBandwidth(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.AFlowBandwidth(ctx, c);
  }
  std::vector<bd::AFlowNumbersResItem> SiteRequestCount(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.AFlowNumbers(ctx, c);
  }
  bd::AFlowIPsRes SiteIPCount(const Context& ctx, const bd::ASiteCmd& c) { return bigdata_.AFlowIPs(ctx, c); }
  std::vector<bd::AFlowHitRateResItem> SiteHitRate(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.AFlowHitRate(ctx, c);
  }
  std::vector<bd::ShareItem> SiteRegionFlow(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.ARegionFlow(ctx, c);
  }
  std::vector<bd::ShareItem> SiteRegionCount(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.ARegionCount(ctx, c);
  }
  std::vector<bd::TimeValueItem> SiteWafCount(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.AWafCount(ctx, c);
  }
  std::vector<bd::ShareItem> SiteWafRegion(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.AWafRegion(ctx, c);
  }
  std::vector<bd::ShareItem> SiteWafCode(const Context& ctx, const bd::ASiteCmd& c) { return bigdata_.AWafCode(ctx, c); }
  std::vector<bd::ShareItem> SiteBandwidthSave(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.APropertyFlow(ctx, c);
  }
  std::vector<bd::ShareItem> SiteContentType(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.APropertyContent(ctx, c);
  }
  std::vector<bd::DNSCountResItem> SiteDNSCode(const Context& ctx, const bd::ASiteCmd& c) {
    return bigdata_.ADNSCount(ctx, c);
  }
  bd::RankCommonRes SiteUrlRankTraffic(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankUrlFlow(ctx, c);
  }
  bd::RankCommonRes SiteUrlRankRequestCount(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankUrlCount(ctx, c);
  }
  bd::RankCommonRes SiteTopDomain(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankRawSite(ctx, c);
  }
  bd::RankCommonRes SiteTopRankUaDeviceFlow(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankUaDeviceFlow(ctx, c);
  }
  bd::RankCommonRes SiteTopRankUaDeviceCount(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankUaDeviceCount(ctx, c);
  }
  bd::RankCommonRes SiteTopRankUaSysFlow(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankUaSysFlow(ctx, c);
  }
  bd::RankCommonRes SiteTopRankUaSysCount(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankUaSysCount(ctx, c);
  }
  bd::RankCommonRes SiteTopRankUaBrowserFlow(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankUaBrowserFlow(ctx, c);
  }
  bd::RankCommonRes SiteTopRankUaBrowserCount(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankUaBrowserCount(ctx, c);
  }
  bd::RankCommonRes SiteTopRefererTraffic(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankReferFlow(ctx, c);
  }
  bd::RankCommonRes SiteTopRefererRequestCount(const Context& ctx, const bd::ARankCommonCmd& c) {
    return bigdata_.ARankReferCount(ctx, c);
  }
  bd::ANodesSummaryRes NodeSummary(const Context& ctx, const bd::ANodesSummaryCmd& c) {
    return bigdata_.ANodesSummary(ctx, c);
  }
  bd::ANodeMetricRes NodeDetail(const Context& ctx, const bd::ANodeMetricCmd& c) { return bigdata_.ANodeMetric(ctx, c); }

 private:
  bd::BigdataAdmin& bigdata_;
  repo::NodeRepo& nodes_;
  repo::RegionRepo& regions_;
  repo::UserRepo& users_;
  repo::SiteRepo& sites_;
  repo::DNSRecordOriginRepo& origins_;
};

// An error wrapped with `message`: a shared error value keeps deciding the reply (the message goes
// to its log detail); any other becomes the plain error "message: cause".
[[noreturn]] void RethrowWrapped(const std::string& message);

}  // namespace qv::biz
