/*
 * Declares the customer side of the bill API as an HTTP service over one bill use case, with a
 * function that adds its routes to a registry.
 */
#pragma once
// The customer's own bills.
#include "api/user/bill/v1/bill.h"
#include "internal/biz/bill_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

class BillService final : public api::user::bill::v1::BillServiceHTTPServer {
 public:
  explicit BillService(biz::BillUseCase& uc) : uc_(uc) {}
  api::user::bill::v1::QueryBillMonthResponse QueryBillMonth(
      const Context& ctx, const api::user::bill::v1::QueryBillMonthRequest& req) override;
  api::user::bill::v1::QueryBillFlowResponse QueryBillFlow(
      const Context& ctx, const api::user::bill::v1::QueryBillFlowRequest& req) override;
  api::user::bill::v1::QueryBillBandwidthResponse QueryBillBandwidth(
      const Context& ctx, const api::user::bill::v1::QueryBillBandwidthRequest& req) override;
  // Selects by ca_id within the caller's account; a zero id fails with ParamInvalid.
  api::user::bill::v1::QueryBillFlowByCaIDResponse QueryBillFlowByCaID(
      const Context& ctx, const api::user::bill::v1::QueryBillFlowByCaIDRequest& req) override;

 private:
  // Held by reference, so the use case must outlive the service.
  biz::BillUseCase& uc_;
};

void RegisterBillCustomerRoutes(server::http::Handlers& user, BillService& b);

}  // namespace qv::service::users
