#pragma once
// The bill store: monthly statements, flow bill lines and bandwidth bill lines.
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/pobj/bill.h"
#include "internal/model/cmd/bill.h"
#include "internal/data/db/data.h"

namespace qv::repo {

// Every column of a flow line.
using BillSubdomainDetail = pobj::BillDetailsFlow;

template <class T>
struct BillList {
  std::vector<T> list;
  int64_t total = 0;
};

class BillRepo {
 public:
  virtual ~BillRepo() = default;
  virtual snowflake::SFID AddBandwidthDetails(const Context& ctx, const cmd::BillAddBandwidthDetailCmd& c) = 0;
  virtual void AddFlowDetails(const Context& ctx, const cmd::BillAddFlowDetailCmd& c) = 0;
  virtual void ClearOverdueFlowDetails(const Context& ctx, const cmd::BillClearOverdueFlowDetailsCmd& c) = 0;
  virtual std::optional<cmd::BillBandwidthDetailsRes> GetBandwidthDetailByID(const Context& ctx, snowflake::SFID id) = 0;
  // Sum of the overdue cents of the account's unsettled traffic bill lines.
  virtual int64_t GetOverdueAmountByUser(const Context& ctx, snowflake::SFID user_id) = 0;
  virtual std::optional<BillSubdomainDetail> GetSubDomainDetailsById(const Context& ctx, snowflake::SFID id) = 0;
  virtual cmd::BillTotalAmount GetTotal(const Context& ctx) = 0;
  virtual bool IsSiteOverdue(const Context& ctx, snowflake::SFID site_id) = 0;
  virtual bool IsUserOverdue(const Context& ctx, snowflake::SFID user_id) = 0;
  virtual BillList<cmd::BillBandwidthDetailsRes> QueryBandwidthDetails(const Context& ctx, cmd::BillQueryBandwidthDetailsCmd c) = 0;
  virtual BillList<cmd::BillFlowDetailsRes> QueryFlowDetails(const Context& ctx, cmd::BillQueryFlowDetailsCmd c) = 0;
  virtual BillList<cmd::BillMonthDetailRes> QueryMonthDetails(const Context& ctx, cmd::BillQueryMonthDetailsCmd c) = 0;
  virtual BillList<BillSubdomainDetail> QuerySubDomainDetails(const Context& ctx, cmd::BillQuerySubDomainDetailsCmd c) = 0;
  virtual std::vector<BillSubdomainDetail> QuerySubDomainDetailsByCaId(const Context& ctx, snowflake::SFID ca_id) = 0;
  virtual BillList<cmd::BillSummaryRes> QuerySummaryDetails(const Context& ctx, cmd::BillQuerySummaryDetailCmd c) = 0;
  // The monthly upsert; the amounts are added to the row's.
  virtual void UpdateBillDetails(const Context& ctx, const cmd::BillUpdateBillDetailsCmd& c) = 0;

  // GetOverdueAmountByUser for each listed account with unsettled lines, in one statement.
  virtual std::unordered_map<snowflake::SFID, int64_t> OverdueAmounts(const Context& ctx,
                                                                      const std::vector<snowflake::SFID>& user_ids) = 0;
};

// "Now" of the queries that default to the current month.
std::unique_ptr<BillRepo> NewBillRepo(data::Data& data, const Clock& clock);

}  // namespace qv::repo
