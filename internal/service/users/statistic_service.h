/*
 * Declares the HTTP service that answers customer statistics requests through a use case and typed
 * replies. Its handlers come from two sides: those declared in the class, and the ranking ones
 * from a shared template that is given this API's request type, use case and converter. Both sides
 * work on the same use case object, passed in once through the constructor. A separate function
 * puts the routes on a handler registry and takes the finished service, so the service is built
 * first.
 */
#pragma once
// The customers' statistics service: the caller's own figures, copied key by key into the replies.
#include "api/user/statistic/v1/statistic.h"
#include "internal/biz/statistic_user_usecase.h"
#include "internal/server/http/handlers.h"
#include "internal/service/statistic_shared.h"

namespace qv::service::users {

// The query's user_id is carried but the use case replaces it with the caller's.
repo::analytics::URankCommonCmd ToInnerURankCommonReq(const api::user::statistic::v1::RankRequest& r);

// The converter is a template argument, so its declaration has to stay above the class. The first
// base fixes the signatures the overrides below must match; the second brings the shared ranking
// code.
class StatisticService final
    : public api::user::statistic::v1::StatisticServiceHTTPServer,
      public StatisticRankHandlers<api::user::statistic::v1::RankRequest, biz::StatisticUserUsecase,
                                   &ToInnerURankCommonReq> {
 public:
  // The base gets the parameter and not the member, because bases are initialised before uc_ is
  // bound.
  explicit StatisticService(biz::StatisticUserUsecase& uc) : StatisticRankHandlers(uc), uc_(uc) {}

  api::user::statistic::v1::DNSCountResponse DNSCount(const Context& ctx,
                                                      const api::user::statistic::v1::CommonRequest& req) override;
  // The capital L belongs to the interface's spelling; changing it here alone breaks the override
  // at compile time.
  api::user::statistic::v1::FLowMonthTotalResponse FLowMonthTotal(
      const Context& ctx, const api::user::statistic::v1::FLowMonthTotalRequest& req) override;
  api::user::statistic::v1::FlowNumberAndBandwidthResponse FlowBandwidth(
      const Context& ctx, const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::FlowIPsResponse FlowIPs(const Context& ctx,
                                                    const api::user::statistic::v1::CommonRequest& req) override;
  // Shares its reply type with FlowBandwidth, so a change to that type reaches both.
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
  api::user::statistic::v1::WafInfoResponse WafInfo(const Context& ctx,
                                                    const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::WafMenaceResponse WafMenace(const Context& ctx,
                                                        const api::user::statistic::v1::CommonRequest& req) override;
  api::user::statistic::v1::WafRegionAppResponse WafRegionApp(
      const Context& ctx, const api::user::statistic::v1::CommonRequest& req) override;

 private:
  // Held by reference and not owned, so the use case must outlive the service.
  biz::StatisticUserUsecase& uc_;
};

// Adds the 24 statistics routes of the customer listener; the caller owns svc.
void RegisterStatisticCustomerRoutes(server::http::Handlers& h, StatisticService& svc);

}  // namespace qv::service::users
