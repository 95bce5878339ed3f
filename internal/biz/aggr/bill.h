/*
 * Gives callers one object for reading and changing bills. The inline queries pass their arguments
 * straight to the bill repository and return its answer unchanged, adding no logging, so a
 * repository exception reaches the caller. BillFactory builds a fresh BillBase for each use. All
 * of them share the factory's repository and transaction references, so both must outlive the
 * factory and what it creates.
 */
#pragma once
// The bill aggregate: bill lines and their monthly statement, changed together in one transaction.
#include <memory>

#include "internal/data/db/data.h"
#include "internal/repo/bill_repo.h"

namespace qv::aggr {

class BillBase {
 public:
  BillBase(repo::BillRepo& repo, data::TransactionRepo& tx) : repo_(repo), tx_(tx) {}

  // Flow billing calls this inside its own transaction, after the ledger row exists, because the
  // command carries that row's id.
  void AddFlowDetails(const Context& ctx, const cmd::BillAddFlowDetailCmd& c);
  // The new line's id.
  snowflake::SFID AddBandwidthDetails(const Context& ctx, const cmd::BillAddBandwidthDetailCmd& c);
  // DeductedAmount is what was really paid, not the debt: a line of 500 with 300 paid is passed as
  // 300.
  void ClearOverdueFlowDetails(const Context& ctx, const cmd::BillClearOverdueFlowDetailsCmd& c);
  // Any failure is logged and answered ErrorData.
  repo::BillList<cmd::BillSummaryRes> QuerySummaryDetails(const Context& ctx, const cmd::BillQuerySummaryDetailCmd& c);

  bool IsUserOverdue(const Context& ctx, snowflake::SFID id) { return repo_.IsUserOverdue(ctx, id); }
  bool IsSiteOverdue(const Context& ctx, snowflake::SFID id) { return repo_.IsSiteOverdue(ctx, id); }
  repo::BillList<cmd::BillMonthDetailRes> QueryMonthDetails(const Context& ctx, const cmd::BillQueryMonthDetailsCmd& c) {
    return repo_.QueryMonthDetails(ctx, c);
  }
  repo::BillList<cmd::BillBandwidthDetailsRes> QueryBandwidthDetails(const Context& ctx,
                                                                     const cmd::BillQueryBandwidthDetailsCmd& c) {
    return repo_.QueryBandwidthDetails(ctx, c);
  }
  repo::BillList<cmd::BillFlowDetailsRes> QueryFlowDetails(const Context& ctx, const cmd::BillQueryFlowDetailsCmd& c) {
    return repo_.QueryFlowDetails(ctx, c);
  }
  repo::BillList<repo::BillSubdomainDetail> QuerySubDomainDetails(const Context& ctx,
                                                                  const cmd::BillQuerySubDomainDetailsCmd& c) {
    return repo_.QuerySubDomainDetails(ctx, c);
  }
  std::optional<cmd::BillBandwidthDetailsRes> GetBandwidthDetailByID(const Context& ctx, snowflake::SFID id) {
    return repo_.GetBandwidthDetailByID(ctx, id);
  }
  std::vector<repo::BillSubdomainDetail> QuerySubDomainDetailsByCaId(const Context& ctx, snowflake::SFID id) {
    return repo_.QuerySubDomainDetailsByCaId(ctx, id);
  }
  cmd::BillTotalAmount GetTotal(const Context& ctx) { return repo_.GetTotal(ctx); }
  int64_t GetOverdueAmountByUser(const Context& ctx, snowflake::SFID id) { return repo_.GetOverdueAmountByUser(ctx, id); }

 private:
  repo::BillRepo& repo_;
  data::TransactionRepo& tx_;
};

class BillFactory {
 public:
  BillFactory(repo::BillRepo& repo, data::TransactionRepo& tx) : repo_(repo), tx_(tx) {}
  // The object holds nothing but the two references, so callers create one per call and drop it.
  std::unique_ptr<BillBase> NewBillBase() { return std::make_unique<BillBase>(repo_, tx_); }
  // Direct repository access for reads BillBase does not offer, such as repayment fetching one
  // line again by id.
  repo::BillRepo& Repo() { return repo_; }

 private:
  repo::BillRepo& repo_;
  data::TransactionRepo& tx_;
};

}  // namespace qv::aggr
