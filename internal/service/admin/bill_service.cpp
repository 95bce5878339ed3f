/*
 * Turns administrators' billing requests into use-case commands and the results back into API
 * replies. A query goes through three stages: text ids and paging fields become a command, the use
 * case runs inside a wrapper that logs failures, and the rows are copied into the reply with ids
 * as text and a year-month label added. The month, flow and bandwidth converters have external
 * linkage so other code can reuse them, while the summary and subdomain queries convert inline.
 * The task methods at the end just forward triggers to a second use case and return an empty
 * reply.
 */
#include "internal/service/admin/bill_service.h"

#include <ctime>

#include <fmt/format.h>

#include "pkg/convert/convert.h"
#include "pkg/log/log.h"

namespace qv::service::admin {

namespace bv1 = api::admin::bill::v1;

namespace {

using convert::StringToFID;

// Takes Unix seconds and gives a year-month label in the process's local time zone. 1704067200 is
// 2024-01-01 00:00 UTC, so it gives "2024-01" under UTC but "2023-12" in a zone west of it; the
// zone must match the one in which the month starts were computed.
std::string DateFormat(int64_t month) {
  std::time_t t = static_cast<std::time_t>(month);
  std::tm tm{};
  // Fills the caller's own tm, whereas localtime shares one static buffer that parallel requests
  // could overwrite.
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  return fmt::format("{:04}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1);
}

// Ids leave as decimal text because JSON readers that hold numbers as doubles lose exactness above
// 2^53.
std::string Id(int64_t id) { return std::to_string(id); }

// Limit and offset share one type, as do sort and order, so a call with two of them swapped still
// compiles. Keep the argument order at each call.
paging::QueryBase Paging(int64_t limit, int64_t offset, const std::string& sort, const std::string& order) {
  paging::QueryBase q;
  q.Limit = limit;
  q.Offset = offset;
  q.Sort = sort;
  q.Order = order;
  return q;
}

// Failures are logged here and returned unchanged.
template <class F>
auto Logged(const char* what, F&& f) -> decltype(f()) {
  // The value of f is returned straight through. An exception of a type matched by neither handler
  // passes on without a log line.
  try {
    return f();
  } catch (const Error& e) {
    // This handler stands before the std::exception one so that an Error is logged with its
    // LogText; if Error derives from std::exception, the reverse order would make this branch
    // unreachable.
    log::Error(fmt::format("{}失败：{}", what, e.LogText()));
    throw;
  } catch (const std::exception& e) {
    log::Error(fmt::format("{}失败：{}", what, e.what()));
    // A bare throw passes on the same exception object, so its dynamic type and error details
    // survive; throwing e would copy it as std::exception.
    throw;
  }
}

}  // namespace

cmd::BillQueryMonthDetailsCmd ToInnerBillQueryMonthReq(const bv1::QueryBillMonthRequest& r) {
  // Designated initializers must follow the declaration order of the command's fields. The status
  // cast is spelled out because brace initialization rejects implicit narrowing.
  return {.QueryBase = Paging(r.limit, r.offset, r.sort, r.order),
          .DateFrom = r.date_from,
          .DateTo = r.date_to,
          .UserID = StringToFID(r.user_id),
          .Status = static_cast<int32_t>(r.status)};
}

cmd::BillQueryFlowDetailsCmd ToInnerBillQueryFlowDetailsReq(const bv1::QueryBillFlowRequest& r) {
  // The flow command selects by one Date plus a consume range, unlike the month command with its
  // DateFrom and DateTo.
  return {.QueryBase = Paging(r.limit, r.offset, r.sort, r.order),
          .Date = r.date,
          .SiteID = StringToFID(r.site_id),
          .UserID = StringToFID(r.user_id),
          .Status = static_cast<int32_t>(r.status),
          .ConsumeFrom = r.consume_from,
          .ConsumeTo = r.consume_to};
}

cmd::BillQueryBandwidthDetailsCmd ToInnerBillQueryBandwidthDetailsReq(const bv1::QueryBillBandwidthRequest& r) {
  return {.QueryBase = Paging(r.limit, r.offset, r.sort, r.order),
          .Date = r.date,
          .SiteID = StringToFID(r.site_id),
          .RegionID = StringToFID(r.region_id),
          .UserID = StringToFID(r.user_id),
          .CreateFrom = r.create_from,
          .CreateTo = r.create_to};
}

// Takes the result by value; the callers here pass the temporary returned by Logged, so the list
// is not copied on the way in.
bv1::QueryBillMonthResponse ToPbBillQueryMonthResponse(biz::BillListRes<cmd::BillMonthDetailRes> r) {
  // Total and count are passed on as the use case gave them and are not recomputed from the list,
  // which may be just one page.
  bv1::QueryBillMonthResponse out{.total = r.Total, .count = r.Count};
  for (const auto& b : r.List)
    out.list.push_back({.date = b.Date,
                        .date_format = DateFormat(b.Date),
                        .user_id = Id(b.UserID),
                        .user_name = b.UserName,
                        .consume_amount = b.ConsumeAmount,
                        .has_payed_amount = b.HasPayedAmount,
                        .overdue_amount = b.OverdueAmount,
                        .status = b.Status});
  return out;
}

bv1::QueryBillFlowResponse ToPbBillQueryFlowResponse(biz::BillListRes<cmd::BillFlowDetailsRes> r) {
  bv1::QueryBillFlowResponse out{.total = r.Total, .count = r.Count};
  // Each row carries the raw date next to its formatted label, so a client can sort or compare on
  // the number and show the text.
  for (const auto& b : r.List)
    out.list.push_back({.date = b.Date,
                        .date_format = DateFormat(b.Date),
                        .user_id = Id(b.UserID),
                        .user_name = b.UserName,
                        .plan_id = Id(b.PlanID),
                        .plan_name = b.PlanName,
                        .consume_from = b.ConsumeFrom,
                        .consume_to = b.ConsumeTo,
                        .site_id = Id(b.SiteID),
                        .site_name = b.SiteName,
                        .payable_amount = b.PayableAmount,
                        .deducted_amount = b.DeductedAmount,
                        .overdue_amount = b.OverdueAmount,
                        .status = b.Status});
  return out;
}

bv1::QueryBillBandwidthResponse ToPbBillQueryBandwidthDetailsResponse(biz::BillListRes<cmd::BillBandwidthDetailsRes> r) {
  bv1::QueryBillBandwidthResponse out{.total = r.Total, .count = r.Count};
  // plan_info is display text built from raw units: Bandwidth is divided by 1024 and NumDays,
  // which despite its name is divided as seconds, by 86400. A row with 102400 and 2592000 reads
  // "100Mbps 30天".
  for (const auto& b : r.List)
    out.list.push_back({.date = b.Date,
                        .date_format = DateFormat(b.Date),
                        .user_id = Id(b.UserID),
                        .user_name = b.UserName,
                        .plan_id = Id(b.PlanID),
                        .plan_name = b.PlanName,
                        .plan_info = fmt::format("{}Mbps {}天", b.Bandwidth / 1024, b.NumDays / 86400),
                        .site_id = Id(b.SiteID),
                        .site_name = b.SiteName,
                        .purchase_date = b.CreatedAt,
                        .origin_amount = b.OriginAmount,
                        .discount_amount = b.DiscountAmount,
                        .payable_amount = b.PayableAmount});
  return out;
}

bv1::QueryBillSummaryCountResponse BillService::QueryBillSummaryCount(const Context& ctx,
                                                                      const bv1::QueryBillSummaryCountRequest&) {
  // The request message has no name because nothing in it is used: the totals depend on the
  // context alone.
  auto r = Logged("查询账单统计", [&] { return uc_.QuerySummaryCount(ctx); });
  return {.num_user = r.NumUser,
          .num_site = r.NumSite,
          .amount_recharge = r.AmountRecharge,
          .amount_actual_consume = r.AmountActualConsume,
          .amount_total_consume = r.AmountTotalConsume,
          .amount_back = r.AmountBack};
}

bv1::QueryBillSummaryResponse BillService::QueryBillSummary(const Context& ctx, const bv1::QueryBillSummaryRequest& req) {
  cmd::BillQuerySummaryDetailCmd c{.QueryBase = Paging(req.limit, req.offset, req.sort, req.order),
                                   .DateFrom = req.date_from,
                                   .DateTo = req.date_to};
  // Validation runs inside the wrapper, so a rejected command is logged like a failed query and
  // the use case is not called. The lambda captures c by reference, which is fine because Logged
  // runs it before returning.
  auto r = Logged("查询账单汇总", [&] {
    c.Validate();
    return uc_.QuerySummary(ctx, c);
  });
  bv1::QueryBillSummaryResponse out{.total = r.Total, .count = r.Count};
  for (const auto& s : r.List)
    out.list.push_back({.date = s.Date,
                        .date_format = DateFormat(s.Date),
                        .consume_amount = s.ConsumeAmount,
                        .has_payed_amount = s.HasPaidAmount,
                        .overdue_amount = s.OverdueAmount,
                        .num_overdue = s.NumOverdue});
  return out;
}

bv1::QueryBillMonthResponse BillService::QueryBillMonth(const Context& ctx, const bv1::QueryBillMonthRequest& req) {
  auto c = ToInnerBillQueryMonthReq(req);
  // The reply is converted outside the wrapper, after the use case has succeeded; the text given
  // to Logged is the prefix of the failure message.
  return ToPbBillQueryMonthResponse(Logged("查询月账单", [&] {
    c.Validate();
    return uc_.QueryMonth(ctx, c);
  }));
}

bv1::QueryBillFlowResponse BillService::QueryBillFlow(const Context& ctx, const bv1::QueryBillFlowRequest& req) {
  auto c = ToInnerBillQueryFlowDetailsReq(req);
  return ToPbBillQueryFlowResponse(Logged("查询流量账单", [&] { return uc_.QueryFlowDetails(ctx, c); }));
}

bv1::QueryBillBandwidthResponse BillService::QueryBillBandwidth(const Context& ctx,
                                                                const bv1::QueryBillBandwidthRequest& req) {
  auto c = ToInnerBillQueryBandwidthDetailsReq(req);
  return ToPbBillQueryBandwidthDetailsResponse(Logged("查询带宽账单", [&] { return uc_.QueryBandwidthDetails(ctx, c); }));
}

bv1::QueryBillSubdomainResponse BillService::QueryBillSubdomain(const Context& ctx,
                                                                const bv1::QueryBillSubdomainRequest& req) {
  // Built without the Paging helper: only limit and offset are filled in below, so Sort and Order
  // keep the defaults of QueryBase.
  cmd::BillQuerySubDomainDetailsCmd c{.Date = req.date,
                                      .UserID = StringToFID(req.user_id),
                                      .SiteID = StringToFID(req.site_id),
                                      .ConsumeFrom = req.consume_from,
                                      .ConsumeTo = req.consume_to,
                                      .Status = static_cast<int32_t>(req.status)};
  c.QueryBase.Limit = req.limit;
  c.QueryBase.Offset = req.offset;
  auto r = Logged("查询子域名账单", [&] { return uc_.QuerySubdomainDetails(ctx, c); });
  bv1::QueryBillSubdomainResponse out{.total = r.Total, .count = r.Count};
  // The status is reduced to two values here: 1 stays 1 and anything else becomes -1, so a stored
  // 0 or 2 both go out as -1. The other bill replies pass the stored status through.
  for (const auto& l : r.List)
    out.list.push_back({.id = Id(l.ID),
                        .date = l.Date,
                        .date_format = DateFormat(l.Date),
                        .site_domain = l.SiteDomain,
                        .consume_from = l.ConsumeFrom,
                        .consume_to = l.ConsumeTo,
                        .subdomain = l.Subdomain,
                        .used = l.Used,
                        .payable_amount = l.PayableAmount,
                        .deducted_amount = l.DeductedAmount,
                        .overdue_amount = l.OverdueAmount,
                        .status = l.Status == 1 ? 1 : -1});
  return out;
}

// The task methods do not use Logged, so an exception from the use case goes straight to the
// caller, and the empty reply means the call returned normally.
jsonx::Empty BillTaskService::TriggerBillEvent(const Context& ctx, const bv1::TriggerBillEventRequest&) {
  uc_.TriggerBill(ctx);
  return {};
}

jsonx::Empty BillTaskService::TriggerRepayEvent(const Context& ctx, const bv1::TriggerRepayEventRequest& req) {
  uc_.TriggerRepay(ctx, StringToFID(req.user_id));
  return {};
}

jsonx::Empty BillTaskService::UpdateGlobalFlowUsed(const Context&, const bv1::UpdateGlobalFlowUsedRequest& req) {
  // The context is left unnamed because this use-case call takes the value alone.
  uc_.UpdateGlobalFlowUsed(req.flow_used);
  return {};
}

// Both services are taken by reference and stay owned by the caller, who should keep them alive as
// long as their routes can be called.
void RegisterBillAdminRoutes(server::http::Handlers& admin, BillService& b, BillTaskService& t) {
  admin.Add(bv1::RegisterBillServiceHTTPServer(b));
  admin.Add(bv1::RegisterBillTaskServiceHTTPServer(t));
}

}  // namespace qv::service::admin
