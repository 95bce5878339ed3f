#pragma once
// The customers' statistics service: the caller's own figures, copied key by key into the replies.
#include "api/user/statistic/v1/statistic.h"
#include "internal/biz/statistic_user_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

class StatisticService final : public api::user::statistic::v1::StatisticServiceHTTPServer {
 public:
  explicit StatisticService(biz::StatisticUserUsecase& uc) : uc_(uc) {}

  api::user::statistic::v1::DNSCountResponse DNSCount(const Context& ctx,
                                                      const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::FLowMonthTotalResponse FLowMonthTotal(
      const Context& ctx, const api::user::statistic::v1::FLowMonthTotalRequest& req) override;
  api::user::statistic::v1::FlowNumberAndBandwidthResponse FlowBandwidth(
      const Context& ctx, const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::FlowIPsResponse FlowIPs(const Context& ctx,
                                                    const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::FlowNumberAndBandwidthResponse FlowNumbers(
      const Context& ctx, const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::FlowRegionCountResponse FlowRegionCount(
      const Context& ctx, const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::InfoRegionResponse InfoRegion(
      const Context& ctx, const api::user::statistic::v1::TimeAndUserIDRequest& req) override;
  api::user::statistic::v1::InfoTotalResponse InfoTotal(
      const Context& ctx, const api::user::statistic::v1::TimeAndUserIDRequest& req) override;
  api::user::statistic::v1::PropertyInfoResponse PropertyInfo(
      const Context& ctx, const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::SiteInfoResponse SiteInfo(const Context& ctx,
                                                      const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::RankResponse SiteTopDomain(const Context& ctx,
                                                       const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteTopRankUaBrowserCount(
      const Context& ctx, const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteTopRankUaBrowserFlow(
      const Context& ctx, const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteTopRankUaDeviceCount(
      const Context& ctx, const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteTopRankUaDeviceFlow(
      const Context& ctx, const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteTopRankUaSysCount(
      const Context& ctx, const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteTopRankUaSysFlow(
      const Context& ctx, const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteTopRefererRequestCount(
      const Context& ctx, const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteTopRefererTraffic(
      const Context& ctx, const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteUrlRankRequestCount(
      const Context& ctx, const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::RankResponse SiteUrlRankTraffic(const Context& ctx,
                                                            const api::user::statistic::v1::RankRequest& req) override;
  api::user::statistic::v1::WafInfoResponse WafInfo(const Context& ctx,
                                                    const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::WafMenaceResponse WafMenace(const Context& ctx,
                                                        const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::WafRegionAppResponse WafRegionApp(
      const Context& ctx, const api::user::statistic::v1::CommonRequest& req) override;

 private:
  biz::StatisticUserUsecase& uc_;
};

// Puts a StatisticService into the customer registry and adds its 24 routes.
void RegisterStatisticCustomerRoutes(server::http::Handlers& user, biz::StatisticUserUsecase& uc);

}  // namespace qv::service::users
