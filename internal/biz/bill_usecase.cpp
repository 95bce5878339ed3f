/*
 * Answers billing queries and starts billing and repayment runs. The list queries take a page from
 * a fresh bill aggregate and reshape it; the flow and bandwidth lists then fill in site and plan
 * names through a cache that lives for one request. A failed name lookup is logged and leaves the
 * name empty, so it doesn't cost the caller the page, whereas a failure in the summary counts is
 * logged and thrown on.
 */
#include "internal/biz/bill_usecase.h"

#include <unordered_map>

#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "internal/constant/system.h"
#include "pkg/log/log.h"

namespace qv::biz {

namespace {

// Prefers the log text of the project's own Error over the plain what() of other exceptions.
std::string Why(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

// Total counts the matches as reported by the repository, Count just the rows of this page. Count
// is taken before the list is moved out, since the size can't be relied on afterwards.
template <class T>
BillListRes<T> ListOf(repo::BillList<T>&& l) {
  BillListRes<T> out;
  out.Total = l.total;
  out.Count = static_cast<int64_t>(l.list.size());
  out.List = std::move(l.list);
  return out;
}

}  // namespace

// Site domains and plan names of one request; only names found are kept.
class BillUseCase::Names {
 public:
  explicit Names(BillUseCase& uc) : uc_(uc) {}

  // Returns no value both when the site is missing and when the lookup throws. Failures aren't
  // cached, so a later row with the same id asks again. The bandwidth flag affects logging alone:
  // it adds a line for a site not found.
  std::optional<std::string> Site(const Context& ctx, SFID id, bool bandwidth) {
    if (auto it = sites_.find(id); it != sites_.end()) return it->second;
    try {
      auto s = uc_.sites_.GetUnscopedSiteByID(ctx, id);
      // An ID of zero marks a site that wasn't found, so it is neither cached nor returned.
      if (s.ID != 0) return sites_[id] = s.Domain;
    } catch (const std::exception& e) {
      log::Error(fmt::format("查询站点{}失败：{}", id, Why(e)));
    }
    if (bandwidth) log::Error("查询关联站点信息时，未查询到", {{"site_id", id}});
    return std::nullopt;
  }

  // Gives an empty name when the plan is missing or the lookup throws; as with sites, just the
  // names found are cached.
  std::string Plan(const Context& ctx, SFID id) {
    if (auto it = plans_.find(id); it != plans_.end()) return it->second;
    try {
      auto p = uc_.plans_.Get(ctx, cmd::PlanGetCmd{.ID = id});
      if (p) return plans_[id] = p->Name;
      log::Error("查询关联站点信息时，未查询到", {{"plan_id", id}});
    } catch (const std::exception& e) {
      log::Error(fmt::format("查询套餐{}失败：{}", id, Why(e)));
    }
    return "";
  }

 private:
  BillUseCase& uc_;
  std::unordered_map<SFID, std::string> sites_;
  std::unordered_map<SFID, std::string> plans_;
};

BillSummaryCountRes BillUseCase::QuerySummaryCount(const Context& ctx) {
  BillSummaryCountRes out;
  try {
    cmd::QuerySiteCmd q;
    q.Filter.emplace();
    // The total is all that is used here, so one row of one column is enough.
    q.Filter->limit = 1;
    q.Select = {"f_id"};
    out.NumSite = sites_.Query(ctx, std::move(q)).total;
    out.NumUser = users_.Query(ctx, cmd::UserQueryCmd{.Select = {"id"},
                                                      .RoleID = static_cast<int16_t>(constant::Role::kCustomer)})
                      .total;
    const auto ledger = ledger_.NewConstAccessBase()->GetCostAccessRecordTotal(ctx);
    out.AmountRecharge = ledger.RechargeAmount;
    out.AmountBack = ledger.RefundAmount;
    const auto t = bills_.NewBillBase()->GetTotal(ctx);
    out.AmountTotalConsume = t.TotalConsume;
    out.AmountActualConsume = t.TotalHasPay;
  } catch (const std::exception& e) {
    log::Error(fmt::format("查询账单统计失败：{}", Why(e)));
    // Rethrows the same exception, so the caller gets an error instead of partly filled counts.
    throw;
  }
  return out;
}

BillListRes<cmd::BillSummaryRes> BillUseCase::QuerySummary(const Context& ctx, const cmd::BillQuerySummaryDetailCmd& c) {
  return ListOf(bills_.NewBillBase()->QuerySummaryDetails(ctx, c));
}

BillListRes<cmd::BillMonthDetailRes> BillUseCase::QueryMonth(const Context& ctx, const cmd::BillQueryMonthDetailsCmd& c) {
  return ListOf(bills_.NewBillBase()->QueryMonthDetails(ctx, c));
}

BillListRes<cmd::BillFlowDetailsRes> BillUseCase::QueryFlowDetails(const Context& ctx,
                                                                   const cmd::BillQueryFlowDetailsCmd& c) {
  auto out = ListOf(bills_.NewBillBase()->QueryFlowDetails(ctx, c));
  // Local to this call, so names are reused between rows but never outlive the request.
  Names names(*this);
  for (auto& r : out.List) {
    auto site = names.Site(ctx, r.SiteID, false);
    if (!site) continue;  // neither name without the site
    r.SiteName = *site;
    r.PlanName = names.Plan(ctx, r.PlanID);
  }
  return out;
}

BillListRes<cmd::BillBandwidthDetailsRes> BillUseCase::QueryBandwidthDetails(const Context& ctx,
                                                                             const cmd::BillQueryBandwidthDetailsCmd& c) {
  auto out = ListOf(bills_.NewBillBase()->QueryBandwidthDetails(ctx, c));
  Names names(*this);
  for (auto& r : out.List) {
    // Unlike the flow list, a missing site leaves its name empty and the plan is still looked up.
    r.SiteName = names.Site(ctx, r.SiteID, true).value_or("");
    r.PlanName = names.Plan(ctx, r.PlanID);
  }
  return out;
}

BillListRes<repo::BillSubdomainDetail> BillUseCase::QuerySubdomainDetails(const Context& ctx,
                                                                          const cmd::BillQuerySubDomainDetailsCmd& c) {
  return ListOf(bills_.NewBillBase()->QuerySubDomainDetails(ctx, c));
}

// Sums one user's subdomain rows under a ca_id. Site name and period come from the first matching
// row, while the deducted amounts of all matching rows are added up. With no match the result
// keeps its default values.
BillQueryFlowByCaIDRes BillUseCase::QuerySubdomainByCaID(const Context& ctx, SFID ca_id, SFID user_id) {
  BillQueryFlowByCaIDRes out;
  bool first = true;
  for (const auto& r : bills_.NewBillBase()->QuerySubDomainDetailsByCaId(ctx, ca_id)) {
    // Rows of other users are dropped here, because the query takes the ca_id alone; without this
    // they would enter the total and the details.
    if (r.UserID != user_id) continue;
    if (first) {
      out.SiteName = r.SiteDomain;
      out.ConsumeFrom = r.ConsumeFrom;
      out.ConsumeTo = r.ConsumeTo;
      first = false;
    }
    out.TotalDeductedAmount += r.DeductedAmount;
    out.Details.push_back({.DnsType = r.DnsType,
                           .DnsName = r.Subdomain,
                           .Used = r.Used,
                           .PayableAmount = r.PayableAmount,
                           .OverdueAmount = r.OverdueAmount,
                           .DeductedAmount = r.DeductedAmount});
  }
  return out;
}

void BillTaskUseCase::TriggerBill(const Context& ctx) {
  // A client that goes away does not stop the run.
  tasks_.NewBillTaskBase()->Begin(ctx.Detached());
}

void BillTaskUseCase::TriggerRepay(const Context& ctx, SFID user_id) {
  // A zero user id is refused before any repayment starts.
  if (user_id == 0) throw constant::ErrorMissingCondition;
  repay_.NewBillRepayCmd()->RepayOverdueBill(ctx, user_id);
}

}  // namespace qv::biz
