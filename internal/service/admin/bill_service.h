/*
 * Declares two HTTP services and the conversions between bill messages and the use-case types.
 * BillService answers read queries through one use case, and BillTaskService triggers billing work
 * through another, so the two can be built and tested separately. The converters are free
 * functions, not members, which lets another listener build the same commands and replies without
 * a BillService. One registration call takes both services, so both must exist before the routes
 * are added.
 */
#pragma once
// The administrators' bill queries and billing-task routes.
#include "api/admin/bill/v1/bill.h"
#include "api/admin/bill/v1/bill_task.h"
#include "internal/biz/bill_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

// Reply converters, shared with the customer listener.
api::admin::bill::v1::QueryBillMonthResponse ToPbBillQueryMonthResponse(biz::BillListRes<cmd::BillMonthDetailRes> r);
api::admin::bill::v1::QueryBillFlowResponse ToPbBillQueryFlowResponse(biz::BillListRes<cmd::BillFlowDetailsRes> r);
// The converters take the result list by value, so a caller that still needs its list passes a
// copy, and one that is done with it can move it in.
api::admin::bill::v1::QueryBillBandwidthResponse ToPbBillQueryBandwidthDetailsResponse(
    biz::BillListRes<cmd::BillBandwidthDetailsRes> r);
// Request conversions (ids as text; text that is no number is 0: no filter).
cmd::BillQueryMonthDetailsCmd ToInnerBillQueryMonthReq(const api::admin::bill::v1::QueryBillMonthRequest& r);
cmd::BillQueryFlowDetailsCmd ToInnerBillQueryFlowDetailsReq(const api::admin::bill::v1::QueryBillFlowRequest& r);
// Conversion only fills the command; calling Validate on it, where wanted, is left to the caller.
cmd::BillQueryBandwidthDetailsCmd ToInnerBillQueryBandwidthDetailsReq(
    const api::admin::bill::v1::QueryBillBandwidthRequest& r);

class BillService final : public api::admin::bill::v1::BillServiceHTTPServer {
 public:
  explicit BillService(biz::BillUseCase& uc) : uc_(uc) {}
  api::admin::bill::v1::QueryBillSummaryCountResponse QueryBillSummaryCount(
      const Context& ctx, const api::admin::bill::v1::QueryBillSummaryCountRequest& req) override;
  api::admin::bill::v1::QueryBillSummaryResponse QueryBillSummary(
      const Context& ctx, const api::admin::bill::v1::QueryBillSummaryRequest& req) override;
  api::admin::bill::v1::QueryBillMonthResponse QueryBillMonth(
      const Context& ctx, const api::admin::bill::v1::QueryBillMonthRequest& req) override;
  api::admin::bill::v1::QueryBillFlowResponse QueryBillFlow(
      const Context& ctx, const api::admin::bill::v1::QueryBillFlowRequest& req) override;
  api::admin::bill::v1::QueryBillBandwidthResponse QueryBillBandwidth(
      const Context& ctx, const api::admin::bill::v1::QueryBillBandwidthRequest& req) override;
  api::admin::bill::v1::QueryBillSubdomainResponse QueryBillSubdomain(
      const Context& ctx, const api::admin::bill::v1::QueryBillSubdomainRequest& req) override;

 private:
  // Not owned; the use case must outlive the service.
  biz::BillUseCase& uc_;
};

class BillTaskService final : public api::admin::bill::v1::BillTaskServiceHTTPServer {
 public:
  explicit BillTaskService(biz::BillTaskUseCase& uc) : uc_(uc) {}
  jsonx::Empty TriggerBillEvent(const Context& ctx, const api::admin::bill::v1::TriggerBillEventRequest& req) override;
  jsonx::Empty TriggerRepayEvent(const Context& ctx,
                                 const api::admin::bill::v1::TriggerRepayEventRequest& req) override;
  jsonx::Empty UpdateGlobalFlowUsed(const Context& ctx,
                                    const api::admin::bill::v1::UpdateGlobalFlowUsedRequest& req) override;

 private:
  // A different use-case type from the one behind BillService, also not owned and also needed for
  // the whole life of the service.
  biz::BillTaskUseCase& uc_;
};

void RegisterBillAdminRoutes(server::http::Handlers& admin, BillService& b, BillTaskService& t);

}  // namespace qv::service::admin
