/*
 * Answers a customer's bill queries. Each handler converts the request, passes the user id from
 * the context as the account to query, calls the bill use case and maps the result to a response.
 * The month, flow and bandwidth handlers borrow the administrators' converters;
 * QueryBillFlowByCaID builds its command arguments and its answer here.
 */
#include "internal/service/users/bill_service.h"

#include "internal/constant/plain_errors.h"
#include "internal/service/admin/bill_service.h"
#include "pkg/context/caller.h"
#include "pkg/convert/convert.h"

namespace qv::service::users {

namespace ubv1 = api::user::bill::v1;

namespace {

// The caller's id; a customer never names another account.
snowflake::SFID Caller(const Context& ctx) {
  const int64_t id = caller::UserIDFrom(ctx);
  // Zero means the context carries no user, so the request ends here instead of querying account
  // 0.
  if (id == 0) throw PlainError(constant::plain::UserCredentialInvalid);
  return id;
}

}  // namespace

ubv1::QueryBillMonthResponse BillService::QueryBillMonth(const Context& ctx, const ubv1::QueryBillMonthRequest& req) {
  auto c = admin::ToInnerBillQueryMonthReq(req);
  // Set after the conversion, so it replaces whatever UserID the converter left, and before
  // Validate, so the check sees the final command.
  c.UserID = Caller(ctx);
  c.Validate();
  return admin::ToPbBillQueryMonthResponse(uc_.QueryMonth(ctx, c));
}

ubv1::QueryBillFlowResponse BillService::QueryBillFlow(const Context& ctx, const ubv1::QueryBillFlowRequest& req) {
  auto c = admin::ToInnerBillQueryFlowDetailsReq(req);
  // The same overwrite as in QueryBillMonth; it must stay between the conversion and the query.
  c.UserID = Caller(ctx);
  return admin::ToPbBillQueryFlowResponse(uc_.QueryFlowDetails(ctx, c));
}

ubv1::QueryBillBandwidthResponse BillService::QueryBillBandwidth(const Context& ctx,
                                                                 const ubv1::QueryBillBandwidthRequest& req) {
  auto c = admin::ToInnerBillQueryBandwidthDetailsReq(req);
  c.UserID = Caller(ctx);
  return admin::ToPbBillQueryBandwidthDetailsResponse(uc_.QueryBandwidthDetails(ctx, c));
}

ubv1::QueryBillFlowByCaIDResponse BillService::QueryBillFlowByCaID(const Context& ctx,
                                                                   const ubv1::QueryBillFlowByCaIDRequest& req) {
  const auto ca_id = convert::StringToFID(req.ca_id);
  // A zero id is refused before the caller is looked up and before the use case runs.
  if (ca_id == 0) throw PlainError(constant::plain::ParamInvalid);
  auto r = uc_.QuerySubdomainByCaID(ctx, ca_id, Caller(ctx));
  // Designated initializers must keep the order in which the response declares its fields.
  ubv1::QueryBillFlowByCaIDResponse out{.total_deducted_amount = r.TotalDeductedAmount,
                                        .site_name = r.SiteName,
                                        .consume_from = r.ConsumeFrom,
                                        .consume_to = r.ConsumeTo};
  for (const auto& d : r.Details)
    out.details.push_back({.dns_type = d.DnsType,
                           .dns_name = d.DnsName,
                           .used = d.Used,
                           .payable_amount = d.PayableAmount,
                           .overdue_amount = d.OverdueAmount,
                           .deducted_amount = d.DeductedAmount});
  return out;
}

void RegisterBillCustomerRoutes(server::http::Handlers& user, BillService& b) {
  user.Add(ubv1::RegisterBillServiceHTTPServer(b));
}

}  // namespace qv::service::users
