/*
 * Answers the operators' statistics requests. The inline methods pass context and command straight
 * to bigdata_ and return its result, so they keep no state and can be called in any order. The
 * declared-only methods cover what one analytics call does not: ItemCount combines several counts,
 * NodeList takes a command whose node list is filled on this side, and OriginList returns pages of
 * customer, site and origin names. No forward looks at the caller's id or the site's owner, as
 * StatisticUserUsecase does, so callers must have established that the request comes from an
 * operator.
 */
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


// The counters start at 0, so a default-built value is a valid "nothing counted" answer.
struct StatisticItemCount {
  int64_t Site = 0;
  int64_t Node = 0;
  int64_t Origin = 0;
};

// Wraps the analytics command together with the two database filters, which the analytics command
// does not carry itself. Both filters are strings and start empty.
struct NodeListReq {
  repo::analytics::ANodesListCmd cmd;  // its node list is filled here
  std::string NodeID;
  std::string RegionID;
};

// Paging, sorting and filters for the origin list. Every field has a neutral default (0 or empty),
// so a caller sets just the ones it needs.
struct OriginListReq {
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::string Sort;
  std::string Order;
  int64_t SiteID = 0;
  std::string UserName;
};

// One row of the origin list, already flattened to display strings: it carries no ids, so a caller
// cannot look the user or site up again from it without a search by name.
struct OriginListItem {
  std::string UserName;
  std::string Site;
  std::string Origin;
};

// Default-built, this is an empty page with a total of 0. Total is kept apart from List because a
// page limited by Limit and Offset can hold fewer rows than the whole result.
struct OriginListRes {
  std::vector<OriginListItem> List;
  int64_t Total = 0;
};

// Holds nothing but references set once in the constructor. A new figure that the analytics
// service already computes needs just another forward; one that needs database rows belongs with
// NodeList and OriginList.
class StatisticAdminUsecase {
 public:
  // Stores references and takes no ownership: the analytics client and all five repositories must
  // outlive this object. Nothing is called during construction.
  StatisticAdminUsecase(repo::analytics::BigdataAdmin& bigdata, repo::NodeRepo& nodes, repo::RegionRepo& regions,
                        repo::UserRepo& users, repo::SiteRepo& sites, repo::DNSRecordOriginRepo& origins)
      : bigdata_(bigdata), nodes_(nodes), regions_(regions), users_(users), sites_(sites), origins_(origins) {}

  // Sites and nodes from the analytics service and live zone records, counted by three concurrent
  // tasks; the first failure in time decides.
  StatisticItemCount ItemCount(const Context& ctx, const repo::analytics::ANodesSummaryCmd& c);
  // The request is taken by value, so its command can be completed with node ids without changing
  // the caller's copy.
  repo::analytics::ANodesListRes NodeList(const Context& ctx, NodeListReq r);
  // Takes the request by const reference, unlike NodeList, because nothing in it has to be filled
  // in.
  OriginListRes OriginList(const Context& ctx, const OriginListReq& r);

  // Forwards: the client's answer or error, unchanged.
  repo::analytics::ASiteSummaryRes SiteSummary(const Context& ctx, const repo::analytics::ASiteCmd& c) { return bigdata_.ASiteSummary(ctx, c); }
  // The site forwards share the ASiteCmd type, so the same command can be reused for several
  // figures of one site.
  std::vector<repo::analytics::AFlowInfoResItem> SiteTraffic(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.AFlowInfo(ctx, c);
  }
  std::vector<repo::analytics::AFlowBandwidthResItem> SiteBandwidth(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.AFlowBandwidth(ctx, c);
  }
  std::vector<repo::analytics::AFlowNumbersResItem> SiteRequestCount(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.AFlowNumbers(ctx, c);
  }
  repo::analytics::AFlowIPsRes SiteIPCount(const Context& ctx, const repo::analytics::ASiteCmd& c) { return bigdata_.AFlowIPs(ctx, c); }
  std::vector<repo::analytics::AFlowHitRateResItem> SiteHitRate(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.AFlowHitRate(ctx, c);
  }
  std::vector<repo::analytics::ShareItem> SiteRegionFlow(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.ARegionFlow(ctx, c);
  }
  std::vector<repo::analytics::ShareItem> SiteRegionCount(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.ARegionCount(ctx, c);
  }
  std::vector<repo::analytics::TimeValueItem> SiteWafCount(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.AWafCount(ctx, c);
  }
  std::vector<repo::analytics::ShareItem> SiteWafRegion(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.AWafRegion(ctx, c);
  }
  std::vector<repo::analytics::ShareItem> SiteWafCode(const Context& ctx, const repo::analytics::ASiteCmd& c) { return bigdata_.AWafCode(ctx, c); }
  // The saved-bandwidth figure comes from the client's property flow shares; the method name and
  // the client's name differ, so search for APropertyFlow when tracing it.
  std::vector<repo::analytics::ShareItem> SiteBandwidthSave(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.APropertyFlow(ctx, c);
  }
  std::vector<repo::analytics::ShareItem> SiteContentType(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.APropertyContent(ctx, c);
  }
  // The name says code while the client call says count: the answer is a list of DNS count items,
  // not a list of shares as the WAF code figure is.
  std::vector<repo::analytics::DNSCountResItem> SiteDNSCode(const Context& ctx, const repo::analytics::ASiteCmd& c) {
    return bigdata_.ADNSCount(ctx, c);
  }
  // From here on the site forwards take ARankCommonCmd instead of ASiteCmd. The ranking methods
  // come in pairs, one by traffic and one by request count, with the same result type, so a
  // swapped call would still compile.
  repo::analytics::RankCommonRes SiteUrlRankTraffic(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankUrlFlow(ctx, c);
  }
  repo::analytics::RankCommonRes SiteUrlRankRequestCount(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankUrlCount(ctx, c);
  }
  // Has no traffic and count pair: the client offers this ranking through the single call
  // ARankRawSite.
  repo::analytics::RankCommonRes SiteTopDomain(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankRawSite(ctx, c);
  }
  repo::analytics::RankCommonRes SiteTopRankUaDeviceFlow(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankUaDeviceFlow(ctx, c);
  }
  repo::analytics::RankCommonRes SiteTopRankUaDeviceCount(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankUaDeviceCount(ctx, c);
  }
  repo::analytics::RankCommonRes SiteTopRankUaSysFlow(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankUaSysFlow(ctx, c);
  }
  repo::analytics::RankCommonRes SiteTopRankUaSysCount(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankUaSysCount(ctx, c);
  }
  repo::analytics::RankCommonRes SiteTopRankUaBrowserFlow(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankUaBrowserFlow(ctx, c);
  }
  repo::analytics::RankCommonRes SiteTopRankUaBrowserCount(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankUaBrowserCount(ctx, c);
  }
  repo::analytics::RankCommonRes SiteTopRefererTraffic(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankReferFlow(ctx, c);
  }
  repo::analytics::RankCommonRes SiteTopRefererRequestCount(const Context& ctx, const repo::analytics::ARankCommonCmd& c) {
    return bigdata_.ARankReferCount(ctx, c);
  }
  // Takes the same command type as ItemCount, so one command can serve both the summary and the
  // counters.
  repo::analytics::ANodesSummaryRes NodeSummary(const Context& ctx, const repo::analytics::ANodesSummaryCmd& c) {
    return bigdata_.ANodesSummary(ctx, c);
  }
  repo::analytics::ANodeMetricRes NodeDetail(const Context& ctx, const repo::analytics::ANodeMetricCmd& c) { return bigdata_.ANodeMetric(ctx, c); }

 private:
  // The one dependency of the inline forwards; the five repositories below are not touched by
  // them.
  repo::analytics::BigdataAdmin& bigdata_;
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
