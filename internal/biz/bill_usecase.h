/*
 * Declares two thin classes over the billing aggregates, one answering queries and one passing on
 * operations. Query results travel back by value in the structs declared first: the list queries
 * share one template, while the per-entry traffic query has a shape of its own. The classes keep
 * nothing between calls except references to the factories and repositories they were built with.
 */
#pragma once
// Bill queries of both consoles, and the administrators' billing-task operations.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/biz/aggr/bill.h"
#include "internal/biz/aggr/bill_repay.h"
#include "internal/biz/aggr/bill_run.h"
#include "internal/biz/aggr/cost_access_record.h"
#include "internal/repo/plan_repo.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/user_repo.h"

namespace qv::biz {

using snowflake::SFID;

// The counters start at zero, so a figure that a query leaves alone reads 0 instead of an
// undefined value.
struct BillSummaryCountRes {
  int64_t NumUser = 0;
  int64_t NumSite = 0;
  int64_t AmountRecharge = 0;
  int64_t AmountActualConsume = 0;
  int64_t AmountTotalConsume = 0;
  int64_t AmountBack = 0;
};

// T is the row type: QueryMonth returns BillListRes<cmd::BillMonthDetailRes>, for example. A value
// nobody filled is an empty list with both numbers at 0.
template <class T>
struct BillListRes {
  int64_t Total = 0;
  int64_t Count = 0;
  std::vector<T> List;
};

struct BillFlowByCaID {
  std::string DnsType;
  std::string DnsName;
  int64_t Used = 0;
  int64_t PayableAmount = 0;
  int64_t OverdueAmount = 0;
  int64_t DeductedAmount = 0;
};

// Site name, period and total deduction are given once for the whole entry; the amounts split by
// DNS type and name sit in Details.
struct BillQueryFlowByCaIDRes {
  int64_t TotalDeductedAmount = 0;
  std::string SiteName;
  int64_t ConsumeFrom = 0;
  int64_t ConsumeTo = 0;
  std::vector<BillFlowByCaID> Details;
};

class BillUseCase {
 public:
  // The arguments are bound as references, not owned, so the caller must keep them alive for as
  // long as this object is in use.
  BillUseCase(aggr::BillFactory& bills, repo::SiteRepo& sites, repo::PlanRepo& plans, repo::UserRepo& users,
              aggr::ConstAccessFactory& ledger)
      : bills_(bills), sites_(sites), plans_(plans), users_(users), ledger_(ledger) {}

  BillSummaryCountRes QuerySummaryCount(const Context& ctx);
  BillListRes<cmd::BillSummaryRes> QuerySummary(const Context& ctx, const cmd::BillQuerySummaryDetailCmd& c);
  BillListRes<cmd::BillMonthDetailRes> QueryMonth(const Context& ctx, const cmd::BillQueryMonthDetailsCmd& c);
  // Rows carry the site's current domain and the plan's current name (empty when not found).
  BillListRes<cmd::BillFlowDetailsRes> QueryFlowDetails(const Context& ctx, const cmd::BillQueryFlowDetailsCmd& c);
  BillListRes<cmd::BillBandwidthDetailsRes> QueryBandwidthDetails(const Context& ctx,
                                                                  const cmd::BillQueryBandwidthDetailsCmd& c);
  BillListRes<repo::BillSubdomainDetail> QuerySubdomainDetails(const Context& ctx,
                                                               const cmd::BillQuerySubDomainDetailsCmd& c);
  // The traffic rows of one ledger entry of the caller; another customer's rows are dropped.
  BillQueryFlowByCaIDRes QuerySubdomainByCaID(const Context& ctx, SFID ca_id, SFID user_id);

 private:
  // Declared without a body because no member holds one by value, so its definition can change
  // without touching the code that includes this header.
  class Names;
  aggr::BillFactory& bills_;
  repo::SiteRepo& sites_;
  repo::PlanRepo& plans_;
  repo::UserRepo& users_;
  aggr::ConstAccessFactory& ledger_;
};

class BillTaskUseCase {
 public:
  BillTaskUseCase(aggr::BillingTaskFactory& tasks, aggr::BillRepayFactory& repay) : tasks_(tasks), repay_(repay) {}

  // A full run, detached from the caller's deadline and cancellation.
  void TriggerBill(const Context& ctx);
  void TriggerRepay(const Context& ctx, SFID user_id);
  // Hands the figure on unchanged. It takes no Context, unlike the two triggers, so no deadline or
  // caller identity goes with it.
  void UpdateGlobalFlowUsed(int64_t flow_used) { tasks_.UpdateGlobalFlowUsed(flow_used); }

 private:
  aggr::BillingTaskFactory& tasks_;
  aggr::BillRepayFactory& repay_;
};

}  // namespace qv::biz
