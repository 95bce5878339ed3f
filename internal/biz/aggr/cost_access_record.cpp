/*
 * Writes money movements to the ledger and sums them up by source. Add derives the description and
 * two source classifications from the command and stores one row. The total is one grouped query
 * whose groups are sorted into the fields of the result.
 */
#include "internal/biz/aggr/cost_access_record.h"

#include "internal/constant/plain_errors.h"
#include "pkg/errors/error.h"

namespace qv::aggr {

pobj::CostAccessRecord CostAccessRecordBase::Add(const Context& ctx, const cmd::CostAccessRecordCmd& c) {
  // Built before the repository call, so if it throws, no row is written.
  std::string description = c.Description();
  return repo_.Add(ctx, cmd::CostAccessRecordAddCmd{.UserID = c.UserID,
                                                    .Amount = c.Amount,
                                                    .ActualAmount = c.ActualAmount,
                                                    .SurplusBalance = c.SurplusBalance,
                                                    .Source = cmd::GetCostAccessSource(c.Source),
                                                    .SourceChannel = cmd::GetRechargeRecordSource(c.Source),
                                                    .Description = std::move(description)});
}

cmd::CostAccessSumTotal CostAccessRecordBase::GetCostAccessRecordTotal(const Context& ctx) {
  cmd::CostAccessRecordQueryCmd q{.GroupBy = "source", .SelectSum = {"actual_amount"}};
  auto res = repo_.Query(ctx, q);
  cmd::CostAccessSumTotal t;
  for (const auto& g : res.groups) {
    // Sums follows SelectSum, so index 0 is the sum of actual_amount; a group without sums counts
    // as 0.
    int64_t sum = g.Sums.empty() ? 0 : g.Sums[0];
    switch (g.Key) {
      case cmd::CostAccessRecordSourceRecharge: t.RechargeAmount = sum; break;
      case cmd::CostAccessRecordSourceReturn: t.RefundAmount = sum; break;
      case cmd::CostAccessRecordSourceReturnDeduction: t.ConsumptionAmount = sum; break;
      case cmd::CostAccessRecordSourceRepayment: t.RepaymentAmount = sum; break;
      // An unknown source fails the whole total instead of silently leaving money out.
      default: throw PlainError(constant::plain::SourceTypeInvalid);
    }
  }
  // Net consumption: 500 consumed with 120 refunded gives 380.
  t.ActualConsumptionAmount = t.ConsumptionAmount - t.RefundAmount;
  return t;
}

}  // namespace qv::aggr
