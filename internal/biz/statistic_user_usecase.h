#pragma once
// A customer's statistics: every call asks for the caller's own figures (the user id comes from the
// request context) and a named site must be one of the caller's, with a host name under its domain.
#include <cstdint>
#include <vector>

#include "internal/repo/analytics_repo.h"
#include "internal/repo/site_repo.h"
#include "pkg/context/context.h"

namespace qv::biz {

namespace bd = repo::analytics;

class StatisticUserUsecase {
 public:
  StatisticUserUsecase(bd::BigdataUser& bigdata, repo::SiteRepo& sites) : bigdata_(bigdata), sites_(sites) {}

  bd::FlowNumberAndBandwidthRes FlowNumbers(const Context& ctx, bd::UserCommonCmd c);
  bd::FlowNumberAndBandwidthRes FlowBandwidth(const Context& ctx, bd::UserCommonCmd c);
  std::vector<bd::FlowIPsTimeItem> FlowIPs(const Context& ctx, bd::UserCommonCmd c);
  std::vector<bd::MetricValue> FlowRegionCount(const Context& ctx, bd::UserCommonCmd c);
  bd::UFlowMonthTotalRes FLowMonthTotal(const Context& ctx, bd::UFlowMonthTotalCmd c);
  bd::UWafMenaceRes WafMenace(const Context& ctx, bd::UserCommonCmd c);
  bd::UWafRegionAppRes WafRegionApp(const Context& ctx, bd::UserCommonCmd c);
  bd::UWafInfoRes WafInfo(const Context& ctx, bd::UserCommonCmd c);
  bd::UPropertyInfoRes PropertyInfo(const Context& ctx, bd::UserCommonCmd c);
  std::vector<bd::DNSCountResItem> DNSCount(const Context& ctx, bd::UserCommonCmd c);
  bd::UInfoSiteRes SiteInfo(const Context& ctx, bd::UserCommonCmd c);
  bd::UInfoTotalRes InfoTotal(const Context& ctx, bd::TimeAndUserIDCmd c);
  std::vector<bd::UInfoRegionResItem> InfoRegion(const Context& ctx, bd::TimeAndUserIDCmd c);

  bd::RankCommonRes SiteUrlRankTraffic(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteUrlRankRequestCount(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteTopDomain(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteTopRankUaDeviceFlow(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteTopRankUaDeviceCount(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteTopRankUaSysFlow(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteTopRankUaSysCount(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteTopRankUaBrowserFlow(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteTopRankUaBrowserCount(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteTopRefererTraffic(const Context& ctx, bd::URankCommonCmd c);
  bd::RankCommonRes SiteTopRefererRequestCount(const Context& ctx, bd::URankCommonCmd c);

 private:
  // The caller's id (ErrorUserIdParse when the context has none).
  int64_t Caller(const Context& ctx) const;
  // The caller's id into c; a site id above 0 must name a site of the caller (ErrorSiteNotExist,
  // ErrorPermissionDenied), and a host name must be that site's domain or a name under it.
  void Own(const Context& ctx, bd::UserCommonCmd& c) const;

  bd::BigdataUser& bigdata_;
  repo::SiteRepo& sites_;
};

// True when host is domain or a name under it ("x.domain", "*.domain"), compared without case.
bool HostUnderDomain(std::string_view host, std::string_view domain);

}  // namespace qv::biz
