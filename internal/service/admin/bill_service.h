#pragma once
// The administrators' bill queries and billing-task routes.
#include "api/admin/bill/v1/bill.h"
#include "api/admin/bill/v1/bill_task.h"
#include "internal/biz/bill_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

namespace bv1 = api::admin::bill::v1;

// Reply converters, shared with the customer listener.
bv1::QueryBillMonthResponse ToPbBillQueryMonthResponse(biz::BillListRes<cmd::BillMonthDetailRes> r);
bv1::QueryBillFlowResponse ToPbBillQueryFlowResponse(biz::BillListRes<cmd::BillFlowDetailsRes> r);
bv1::QueryBillBandwidthResponse ToPbBillQueryBandwidthDetailsResponse(
    biz::BillListRes<cmd::BillBandwidthDetailsRes> r);
// Request conversions (ids as text; text that is no number is 0: no filter).
cmd::BillQueryMonthDetailsCmd ToInnerBillQueryMonthReq(const bv1::QueryBillMonthRequest& r);
cmd::BillQueryFlowDetailsCmd ToInnerBillQueryFlowDetailsReq(const bv1::QueryBillFlowRequest& r);
cmd::BillQueryBandwidthDetailsCmd ToInnerBillQueryBandwidthDetailsReq(const bv1::QueryBillBandwidthRequest& r);

class BillService final : public bv1::BillServiceHTTPServer {
 public:
  explicit BillService(biz::BillUseCase& uc) : uc_(uc) {}
  bv1::QueryBillSummaryCountResponse QueryBillSummaryCount(const Context& ctx,
                                                           const bv1::QueryBillSummaryCountRequest& req) override;
  bv1::QueryBillSummaryResponse QueryBillSummary(const Context& ctx, const bv1::QueryBillSummaryRequest& req) override;
  bv1::QueryBillMonthResponse QueryBillMonth(const Context& ctx, const bv1::QueryBillMonthRequest& req) override;
  bv1::QueryBillFlowResponse QueryBillFlow(const Context& ctx, const bv1::QueryBillFlowRequest& req) override;
  bv1::QueryBillBandwidthResponse QueryBillBandwidth(const Context& ctx,
                                                     const bv1::QueryBillBandwidthRequest& req) override;
  bv1::QueryBillSubdomainResponse QueryBillSubdomain(const Context& ctx,
                                                     const bv1::QueryBillSubdomainRequest& req) override;

 private:
  biz::BillUseCase& uc_;
};

class BillTaskService final : public bv1::BillTaskServiceHTTPServer {
 public:
  explicit BillTaskService(biz::BillTaskUseCase& uc) : uc_(uc) {}
  jsonx::Empty TriggerBillEvent(const Context& ctx, const bv1::TriggerBillEventRequest& req) override;
  jsonx::Empty TriggerRepayEvent(const Context& ctx, const bv1::TriggerRepayEventRequest& req) override;
  jsonx::Empty UpdateGlobalFlowUsed(const Context& ctx, const bv1::UpdateGlobalFlowUsedRequest& req) override;

 private:
  biz::BillTaskUseCase& uc_;
};

void RegisterBillAdminRoutes(server::http::Handlers& admin, biz::BillUseCase& bills, biz::BillTaskUseCase& tasks);

}  // namespace qv::service::admin
