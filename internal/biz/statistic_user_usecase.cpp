/*
 * Gives customers their own statistics and keeps them from reading anyone else's. Each public
 * method first replaces the user id in its command with the one from the request context, then
 * forwards to bigdata_. Commands that name a site also pass through Own, which loads the site and
 * compares its owner and domain before the analytics service is asked. The two macros stamp out
 * that check-then-forward shape, so a new site figure added through them cannot miss the check.
 * InfoTotal and InfoRegion cover the whole account and need the caller's id alone.
 */
#include "internal/biz/statistic_user_usecase.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "internal/constant/errors.h"
#include "pkg/context/caller.h"

namespace qv::biz {

namespace bd = repo::analytics;

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char above 127 can be.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

bool HostUnderDomain(std::string_view host, std::string_view domain) {
  // Without this, an empty domain would match a host that is empty or ends in a dot, since every
  // string ends with the empty string.
  if (domain.empty()) return false;
  const std::string h = Lower(host);
  const std::string d = Lower(domain);
  if (h == d) return true;
  // The dot before the suffix is what separates a subdomain from a lookalike. With "example.com"
  // (11), "a.example.com" (13) has '.' at index 1 and passes, while "badexample.com" (14) has 'd'
  // at index 2 and fails. The size test comes first so that the unsigned subtraction cannot wrap.
  return h.size() > d.size() + 1 && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

int64_t StatisticUserUsecase::Caller(const Context& ctx) const {
  const int64_t id = caller::UserIDFrom(ctx);
  // An id of 0 means the context carries no user; it must not reach a query as if it were one.
  if (id == 0) throw constant::ErrorUserIdParse;
  return id;
}

void StatisticUserUsecase::Own(const Context& ctx, bd::UserCommonCmd& c) const {
  // Overwrites whatever user id the request brought, and does so before the early return so that
  // the command never leaves with a foreign id.
  c.userId = Caller(ctx);
  if (c.siteId <= 0) return;  // the client refuses it
  const entity::Site site = sites_.GetSiteByID(ctx, c.siteId);
  // A missing site comes back as a record with ID 0, so it is told apart here before its owner is
  // compared.
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  if (site.UserID != c.userId) throw constant::ErrorPermissionDenied;
  // A host name of another domain would read another customer's traffic.
  if (!c.rawSite.empty() && !HostUnderDomain(c.rawSite, site.Domain)) throw constant::ErrorPermissionDenied;
}

// The command is a by-value parameter, so Own changes a private copy, and an exception from Own
// skips the client call.
#define QV_USER_STAT(Ret, Name, Call)                                     \
  Ret StatisticUserUsecase::Name(const Context& ctx, bd::UserCommonCmd c) { \
    Own(ctx, c);                                                          \
    return bigdata_.Call(ctx, c);                                         \
  }

QV_USER_STAT(bd::FlowNumberAndBandwidthRes, FlowNumbers, UFlowNumbers)
QV_USER_STAT(bd::FlowNumberAndBandwidthRes, FlowBandwidth, UFlowBandwidth)
QV_USER_STAT(std::vector<bd::FlowIPsTimeItem>, FlowIPs, UFlowIPs)
QV_USER_STAT(std::vector<bd::MetricValue>, FlowRegionCount, UFlowRegionCount)
QV_USER_STAT(bd::UWafMenaceRes, WafMenace, UWafMenace)
QV_USER_STAT(bd::UWafRegionAppRes, WafRegionApp, UWafRegionApp)
QV_USER_STAT(bd::UWafInfoRes, WafInfo, UWafInfo)
QV_USER_STAT(bd::UPropertyInfoRes, PropertyInfo, UPropertyInfo)
QV_USER_STAT(std::vector<bd::DNSCountResItem>, DNSCount, UDNSCount)
QV_USER_STAT(bd::UInfoSiteRes, SiteInfo, UInfoSite)
#undef QV_USER_STAT

#define QV_USER_RANK(Name, Call)                                                      \
  bd::RankCommonRes StatisticUserUsecase::Name(const Context& ctx, bd::URankCommonCmd c) { \
    Own(ctx, c.common);                                                               \
    return bigdata_.Call(ctx, c);                                                     \
  }

QV_USER_RANK(SiteUrlRankTraffic, URankUrlFlow)
QV_USER_RANK(SiteUrlRankRequestCount, URankUrlCount)
QV_USER_RANK(SiteTopDomain, URankRawSite)
QV_USER_RANK(SiteTopRankUaDeviceFlow, URankUaDeviceFlow)
QV_USER_RANK(SiteTopRankUaDeviceCount, URankUaDeviceCount)
QV_USER_RANK(SiteTopRankUaSysFlow, URankUaSysFlow)
QV_USER_RANK(SiteTopRankUaSysCount, URankUaSysCount)
QV_USER_RANK(SiteTopRankUaBrowserFlow, URankUaBrowserFlow)
QV_USER_RANK(SiteTopRankUaBrowserCount, URankUaBrowserCount)
QV_USER_RANK(SiteTopRefererTraffic, URankReferFlow)
QV_USER_RANK(SiteTopRefererRequestCount, URankReferCount)
#undef QV_USER_RANK

bd::UFlowMonthTotalRes StatisticUserUsecase::FLowMonthTotal(const Context& ctx, bd::UFlowMonthTotalCmd c) {
  // This command type is not a UserCommonCmd, so a temporary one carries the site id through Own
  // and brings the caller's id back. Its host name stays empty, so the domain test does not apply.
  bd::UserCommonCmd own{.siteId = c.siteId};
  Own(ctx, own);
  c.userId = own.userId;
  return bigdata_.UFlowMonthTotal(ctx, c);
}

bd::UInfoTotalRes StatisticUserUsecase::InfoTotal(const Context& ctx, bd::TimeAndUserIDCmd c) {
  // No site is named here, so Own is not needed; setting the id is what limits the answer to the
  // caller.
  c.userId = Caller(ctx);
  return bigdata_.UInfoTotal(ctx, c);
}

std::vector<bd::UInfoRegionResItem> StatisticUserUsecase::InfoRegion(const Context& ctx, bd::TimeAndUserIDCmd c) {
  c.userId = Caller(ctx);
  return bigdata_.UInfoRegion(ctx, c);
}

}  // namespace qv::biz
