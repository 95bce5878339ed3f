/*
 * Books charges so that the detail lines and the month's bill change together: each method that
 * writes does both inside one transaction callback. A failure inside is thrown on out of the
 * callback, after a log entry where the step is wrapped in Logged. The summary query only reads,
 * and hides the cause of a failure from its caller.
 */
#include "internal/biz/aggr/bill.h"

#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

// Rethrows after logging, since swallowing the exception would let the transaction go on as if the
// step had worked.
template <class F>
void Logged(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    log::Error(fmt::format("{}失败：{}", what, e.what()));
    throw;
  }
}

}  // namespace

void BillBase::AddFlowDetails(const Context& ctx, const cmd::BillAddFlowDetailCmd& c) {
  tx_.ExecTx(ctx, [&](const Context& tx) {
    Logged("新增流量账单", [&] { repo_.AddFlowDetails(tx, c); });
    cmd::BillUpdateBillDetailsCmd u{.Date = c.Date, .UserID = c.UserID, .UserName = c.UserName};
    for (const auto& s : c.SubdomainDetails) {
      // The builtin returns true when the sum does not fit. Throwing inside the callback makes the
      // transaction fail along with the detail lines added above.
      if (__builtin_add_overflow(u.ConsumeAmount, s.PayableAmount, &u.ConsumeAmount) ||
          __builtin_add_overflow(u.HasPaidAmount, s.DeductedAmount, &u.HasPaidAmount) ||
          __builtin_add_overflow(u.OverdueAmount, s.OverdueAmount, &u.OverdueAmount))
        throw PlainError(constant::plain::AmountInvalid);
    }
    Logged("修改月账单", [&] { repo_.UpdateBillDetails(tx, u); });
  });
}

snowflake::SFID BillBase::AddBandwidthDetails(const Context& ctx, const cmd::BillAddBandwidthDetailCmd& c) {
  snowflake::SFID id = 0;
  tx_.ExecTx(ctx, [&](const Context& tx) {
    Logged("新增带宽账单", [&] { id = repo_.AddBandwidthDetails(tx, c); });
    Logged("修改月账单", [&] {
      // Bandwidth is booked as paid in full: a payable amount of 100 adds 100 to both consumption
      // and paid, and nothing to overdue.
      repo_.UpdateBillDetails(tx, {.Date = c.Date, .UserID = c.UserID, .UserName = c.UserName,
                                   .ConsumeAmount = c.PayableAmount, .HasPaidAmount = c.PayableAmount});
    });
  });
  return id;
}

void BillBase::ClearOverdueFlowDetails(const Context& ctx, const cmd::BillClearOverdueFlowDetailsCmd& c) {
  tx_.ExecTx(ctx, [&](const Context& tx) {
    repo_.ClearOverdueFlowDetails(tx, c);
    // Read back for its date and user, which select the monthly bill to correct.
    auto line = repo_.GetSubDomainDetailsById(tx, c.ID);
    if (!line) throw PlainError(constant::plain::TrafficBillNotFound);
    // Moves the amount from overdue to paid: a deduction of 30 passes +30 and -30. Consumption is
    // left out because clearing a debt is no new use.
    repo_.UpdateBillDetails(tx, {.Date = line->Date, .UserID = line->UserID, .UserName = line->UserName,
                                 .HasPaidAmount = c.DeductedAmount, .OverdueAmount = -c.DeductedAmount});
  });
}

repo::BillList<cmd::BillSummaryRes> BillBase::QuerySummaryDetails(const Context& ctx,
                                                                  const cmd::BillQuerySummaryDetailCmd& c) {
  try {
    return repo_.QuerySummaryDetails(ctx, c);
  } catch (const std::exception& e) {
    log::Error(fmt::format("查询账单汇总失败：{}", e.what()));
    // The caller gets only this general error; the cause stays in the log.
    throw constant::ErrorData;
  }
}

}  // namespace qv::aggr
