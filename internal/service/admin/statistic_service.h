/*
 * Declares one class that answers statistics calls by combining two bases: the interface that
 * lists the operations, and a shared template set up for rank requests. The handlers declared here
 * override the interface, while rank requests are translated by the converter function given to
 * the template. Both bases' work rests on the same use case object, and the class holds no other
 * state of its own, so its handlers need no particular order of calls.
 */
#pragma once
// The operators' statistics service: request messages into analytics requests, answers copied
// key by key into the replies.
#include "api/admin/statistic/v1/statistic.h"
#include "internal/biz/statistic_admin_usecase.h"
#include "internal/server/http/handlers.h"
#include "internal/service/statistic_shared.h"

namespace qv::service::admin {

// Must be declared before the class, which uses its address as a template argument. A change of
// signature has to match what StatisticRankHandlers expects of that argument.
repo::analytics::ARankCommonCmd ToInnerSiteRankCommonReq(const api::admin::statistic::v1::RankRequest& r);

// The template arguments tie the shared rank code to this service: the request type it accepts,
// the use case it calls, and the function that turns the one into a request for the other.
class StatisticService final
    : public api::admin::statistic::v1::StatisticServiceHTTPServer,
      public StatisticRankHandlers<api::admin::statistic::v1::RankRequest, biz::StatisticAdminUsecase,
                                   &ToInnerSiteRankCommonReq> {
 public:
  // The base is given the parameter uc and not the member uc_, because bases are constructed
  // before members and uc_ would not be bound yet.
  explicit StatisticService(biz::StatisticAdminUsecase& uc) : StatisticRankHandlers(uc), uc_(uc) {}

  api::admin::statistic::v1::ItemCountResponse ItemCount(
      const Context& ctx, const api::admin::statistic::v1::ItemCountRequest& req) override;
  api::admin::statistic::v1::SiteSummaryResponse SiteSummary(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteTrafficResponse SiteTraffic(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteBandwidthResponse SiteBandwidth(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteRequestCountResponse SiteRequestCount(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  // The reply carries a single peak beside the rows, unlike the plain series replies around it.
  api::admin::statistic::v1::SiteIPCountResponse SiteIPCount(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteHitRateResponse SiteHitRate(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteUserRegionTrafficResponse SiteUserRegionTraffic(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteUserRegionCountResponse SiteUserRegionCount(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteWafCountResponse SiteWafCount(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteWafRegionResponse SiteWafRegion(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteWafCodeResponse SiteWafCode(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteBandwidthSaveResponse SiteBandwidthSave(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteContentTypeResponse SiteContentType(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::SiteDnsCodeResponse SiteDnsCode(
      const Context& ctx, const api::admin::statistic::v1::SiteRequest& req) override;
  api::admin::statistic::v1::NodeSummaryResponse NodeSummary(
      const Context& ctx, const api::admin::statistic::v1::NodeSummaryRequest& req) override;
  // Takes at most one node, though the analytics request it fills has room for a list of them.
  api::admin::statistic::v1::NodeDetailResponse NodeDetail(
      const Context& ctx, const api::admin::statistic::v1::NodeDetailRequest& req) override;
  api::admin::statistic::v1::NodeListResponse NodeList(const Context& ctx,
                                                       const api::admin::statistic::v1::NodeListRequest& req) override;
  // Wrapped in Msg, unlike the other replies, because this handler can answer with std::nullopt in
  // place of a message.
  jsonx::Msg<api::admin::statistic::v1::OriginListResponse> OriginList(
      const Context& ctx, const api::admin::statistic::v1::OriginListRequest& req) override;

 private:
  // Not owned: the use case has to outlive the service. The base was handed the same object.
  biz::StatisticAdminUsecase& uc_;
};

// Adds the thirty statistics routes of the admin listener; the caller owns svc.
void RegisterStatisticAdminRoutes(server::http::Handlers& h, StatisticService& svc);

}  // namespace qv::service::admin
