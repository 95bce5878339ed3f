#pragma once
// A customer's statistics: every call asks for the caller's own figures (the user id comes from the
// request context) and a named site must be one of the caller's, with a host name under its domain.
#include <cstdint>
#include <vector>

#include "internal/repo/analytics_repo.h"
#include "internal/repo/site_repo.h"
#include "pkg/context/context.h"

namespace qv::biz {


class StatisticUserUsecase {
 public:
  StatisticUserUsecase(repo::analytics::BigdataUser& bigdata, repo::SiteRepo& sites) : bigdata_(bigdata), sites_(sites) {}

  repo::analytics::FlowNumberAndBandwidthRes FlowNumbers(const Context& ctx, repo::analytics::UserCommonCmd c);
  repo::analytics::FlowNumberAndBandwidthRes FlowBandwidth(const Context& ctx, repo::analytics::UserCommonCmd c);
  std::vector<repo::analytics::FlowIPsTimeItem> FlowIPs(const Context& ctx, repo::analytics::UserCommonCmd c);
  std::vector<repo::analytics::MetricValue> FlowRegionCount(const Context& ctx, repo::analytics::UserCommonCmd c);
  repo::analytics::UFlowMonthTotalRes FLowMonthTotal(const Context& ctx, repo::analytics::UFlowMonthTotalCmd c);
  repo::analytics::UWafMenaceRes WafMenace(const Context& ctx, repo::analytics::UserCommonCmd c);
  repo::analytics::UWafRegionAppRes WafRegionApp(const Context& ctx, repo::analytics::UserCommonCmd c);
  repo::analytics::UWafInfoRes WafInfo(const Context& ctx, repo::analytics::UserCommonCmd c);
  repo::analytics::UPropertyInfoRes PropertyInfo(const Context& ctx, repo::analytics::UserCommonCmd c);
  std::vector<repo::analytics::DNSCountResItem> DNSCount(const Context& ctx, repo::analytics::UserCommonCmd c);
  repo::analytics::UInfoSiteRes SiteInfo(const Context& ctx, repo::analytics::UserCommonCmd c);
  repo::analytics::UInfoTotalRes InfoTotal(const Context& ctx, repo::analytics::TimeAndUserIDCmd c);
  std::vector<repo::analytics::UInfoRegionResItem> InfoRegion(const Context& ctx, repo::analytics::TimeAndUserIDCmd c);

  repo::analytics::RankCommonRes SiteUrlRankTraffic(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteUrlRankRequestCount(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteTopDomain(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteTopRankUaDeviceFlow(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteTopRankUaDeviceCount(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteTopRankUaSysFlow(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteTopRankUaSysCount(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteTopRankUaBrowserFlow(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteTopRankUaBrowserCount(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteTopRefererTraffic(const Context& ctx, repo::analytics::URankCommonCmd c);
  repo::analytics::RankCommonRes SiteTopRefererRequestCount(const Context& ctx, repo::analytics::URankCommonCmd c);

 private:
  // The caller's id (ErrorUserIdParse when the context has none).
  int64_t Caller(const Context& ctx) const;
  // The caller's id into c; a site id above 0 must name a site of the caller (ErrorSiteNotExist,
  // ErrorPermissionDenied), and a host name must be that site's domain or a name under it.
  void Own(const Context& ctx, repo::analytics::UserCommonCmd& c) const;

  repo::analytics::BigdataUser& bigdata_;
  repo::SiteRepo& sites_;
};

// True when host is domain or a name under it ("x.domain", "*.domain"), compared without case.
bool HostUnderDomain(std::string_view host, std::string_view domain);

}  // namespace qv::biz
