#pragma once
// The customer's own bills.
#include "api/user/bill/v1/bill.h"
#include "internal/biz/bill_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

namespace ubv1 = api::user::bill::v1;

class BillService final : public ubv1::BillServiceHTTPServer {
 public:
  explicit BillService(biz::BillUseCase& uc) : uc_(uc) {}
  ubv1::QueryBillMonthResponse QueryBillMonth(const Context& ctx, const ubv1::QueryBillMonthRequest& req) override;
  ubv1::QueryBillFlowResponse QueryBillFlow(const Context& ctx, const ubv1::QueryBillFlowRequest& req) override;
  ubv1::QueryBillBandwidthResponse QueryBillBandwidth(const Context& ctx,
                                                      const ubv1::QueryBillBandwidthRequest& req) override;
  ubv1::QueryBillFlowByCaIDResponse QueryBillFlowByCaID(const Context& ctx,
                                                        const ubv1::QueryBillFlowByCaIDRequest& req) override;

 private:
  biz::BillUseCase& uc_;
};

void RegisterBillCustomerRoutes(server::http::Handlers& user, biz::BillUseCase& bills);

}  // namespace qv::service::users
