/*
 * Serves the customer's wallet and cost-flow requests: balance, chains, balance warning, ledger
 * list and ledger totals. Handlers take the account from the request context, and one without a
 * caller is refused. Amounts are whole cents inside and text at the edge, so typed amounts are
 * parsed and rounded on the way in and formatted on the way out. The list turns ledger rows into
 * display rows one by one, while the totals come from sums grouped by source.
 */
#include "internal/service/users/wallet_api.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/context/caller.h"

namespace qv::service::users {

namespace wv1 = api::user::wallet::v1;
namespace cv1 = api::user::cost_flow::v1;

namespace {

// An id of 0 means no caller. Throwing here, while the arguments are still being prepared, keeps a
// query without an owner from reaching a use case.
int64_t CallerID(const Context& ctx) {
  int64_t id = caller::UserIDFrom(ctx);
  if (id == 0) throw constant::ErrorMissingCondition;
  return id;
}

// A typed bound in cents; empty or not a number is no bound (0).
int64_t BoundCents(const std::string& text) {
  auto v = biz::ParseAmount(text);
  if (!v) return 0;
  // Rounds to the nearest cent with halves going up: 0.125 gives 12.5 + 0.5, so 13, and -0.125
  // gives -12.
  const double c = std::floor(*v * 100 + 0.5);
  const double lim = static_cast<double>(cmd::kMaxExactCents);
  // The limits are applied while the value is still a double, since converting one outside the
  // int64_t range is undefined behaviour.
  if (c > lim) return cmd::kMaxExactCents;
  if (c < -lim) return -cmd::kMaxExactCents;
  return static_cast<int64_t>(c);
}

// The month follows the process's local time zone, so a record near midnight at a month's end can
// change month with that zone.
std::string Month(int64_t seconds) {
  std::time_t t = seconds;
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 2 give "2024-03".
  return fmt::format("{:04d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1);
}

}  // namespace

wv1::WalletResponse WalletApiService::Balance(const Context& ctx, const jsonx::Empty&) {
  auto b = uc_.Balance(ctx, CallerID(ctx));
  return {.balance = aggr::MoneyText(b.balance), .arrears = aggr::MoneyText(b.arrears)};
}

wv1::WalletChainResponse WalletApiService::WalletChain(const Context& ctx, const jsonx::Empty&) {
  wv1::WalletChainResponse out;
  auto chains = uc_.Chains(ctx, CallerID(ctx));
  if (!chains) return out;
  std::vector<wv1::WalletChain> items;
  for (auto& [name, address] : *chains) items.push_back({.currency = name, .chain = address});
  // With no chains the field stays unset, the same reply as when the use case returns nothing.
  if (!items.empty()) out.wallets = std::move(items);
  return out;
}

// The amount is checked before the use case is called, so a refused request changes nothing. Text
// that is no number, and zero or less, are refused with different errors.
jsonx::Empty WalletApiService::UpdateBalanceWarning(const Context& ctx, const wv1::BalanceWarning& req) {
  auto v = biz::ParseAmount(req.balance);
  if (!v) throw PlainError(constant::plain::NumberInvalid);
  if (*v <= 0) throw PlainError(constant::plain::CostAlertAmountNotPositive);
  // Uses the same rounding as BoundCents but refuses a large amount instead of clamping it, and
  // the limit itself is refused too. The test has to come before the conversion to cents.
  if (std::floor(*v * 100 + 0.5) >= static_cast<double>(cmd::kMaxExactCents)) throw PlainError(constant::plain::NumberInvalid);
  uc_.UpdateBalanceWarning(ctx, CallerID(ctx), req.switch_, cmd::CentsOf(*v));
  return {};
}

wv1::BalanceWarning WalletApiService::GetBalanceWarning(const Context& ctx, const jsonx::Empty&) {
  auto w = uc_.Get(ctx, CallerID(ctx));
  // A customer without a stored warning gets the default reply, not an error.
  if (!w) return {};
  return {.switch_ = w->BalanceWarnSwitch == 1, .balance = aggr::MoneyText(w->BalanceWarn)};
}

// Builds the texts the customer reads from one ledger row. The balance is shown only if the row
// was paid in full: with an amount of 1000 and 600 paid it is "-".
cv1::CostFlowInfo CostFlowInfoOf(const pobj::CostAccessRecord& r) {
  cv1::CostFlowInfo i{.id = std::to_string(r.ID),
                      .created_at = r.CreatedAt,
                      .source = r.Source,
                      .source_channel = r.SourceChannel,
                      .description = r.Description,
                      .amount = aggr::MoneyText(r.Amount),
                      .actual_amount = aggr::MoneyText(r.ActualAmount),
                      .month = Month(r.CreatedAt),
                      .balance = r.ActualAmount < r.Amount ? "-" : aggr::MoneyText(r.SurplusBalance)};
  // Details are offered only for the two charging sources, and only when the description contains
  // the traffic billing mark; the mark alone on a recharge is not enough.
  const bool charge = r.Source == cmd::CostAccessRecordSourceReturnDeduction || r.Source == cmd::CostAccessRecordSourceRepayment;
  i.is_details = charge && r.Description.find("流量计费-") != std::string::npos;
  const char* show = nullptr;
  const char* remark = nullptr;
  switch (r.Source) {
    case cmd::CostAccessRecordSourceRecharge: show = "充值"; remark = "到账"; break;
    case cmd::CostAccessRecordSourceReturn: show = "退款"; remark = "到账"; break;
    case cmd::CostAccessRecordSourceReturnDeduction: show = "应付"; remark = "实付"; break;
    case cmd::CostAccessRecordSourceRepayment: show = "应缴"; remark = "实缴"; break;
    default: break;
  }
  // Both labels are set together, so testing one is enough. A source outside the four cases leaves
  // both texts at their defaults.
  if (show) {
    i.show_amount = show + aggr::MoneyText(r.Amount);
    i.remark = remark + aggr::MoneyText(r.ActualAmount);
  }
  return i;
}

cv1::ListCostFlowResponse CostFlowService::ListCostFlow(const Context& ctx, const cv1::ListCostFlowRequest& req) {
  // An open end counts as 0, so a start alone is refused too.
  if (req.created_to < req.created_from) throw PlainError(constant::plain::TimeRangeInvalid);
  // An amount bound of 0 stands for no bound, which is what BoundCents returns for an empty field.
  cmd::CostAccessRecordQueryCmd c{.UserID = CallerID(ctx),
                                  .DateFrom = req.created_from,
                                  .DataTo = req.created_to,
                                  .Keyword = req.keyword,
                                  .ActualAmountMin = BoundCents(req.actual_amount_min),
                                  .ActualAmountMax = BoundCents(req.actual_amount_max),
                                  .Source = static_cast<int16_t>(req.source),
                                  .Description = req.description};
  // A limit of 0 counts as not given and becomes 20.
  c.QueryBase.Limit = req.limit == 0 ? 20 : req.limit;
  c.QueryBase.Offset = req.offset;
  c.QueryBase.Sort = req.sort;
  c.QueryBase.Order = req.order;
  auto res = uc_.Query(ctx, c);
  cv1::ListCostFlowResponse out;
  out.total = res.total;
  std::vector<cv1::CostFlowInfo> items;
  for (const auto& r : res.list) items.push_back(CostFlowInfoOf(r));
  // Counts the rows of this page, while total is the figure reported by the use case.
  out.count = static_cast<int64_t>(items.size());
  if (!items.empty()) out.list = std::move(items);
  return out;
}

// Ignores the request's filters, so the totals do not change with the dates or keyword chosen for
// the list.
cv1::FlowTotalResponse CostFlowService::FlowTotal(const Context& ctx, const cv1::ListCostFlowRequest&) {
  cmd::CostAccessRecordQueryCmd c{
      .UserID = CallerID(ctx), .GroupBy = "source", .SelectSum = {"amount", "actual_amount"}, .IsBalance = true};
  auto res = uc_.Query(ctx, c);
  int64_t recharge = 0, refund = 0, deduction = 0, actual = 0;
  // The sums follow the order of SelectSum, amount first and actual_amount second, so reordering
  // that list would swap them here. A missing sum counts as 0.
  for (const auto& g : res.groups) {
    const int64_t amount = g.Sums.size() > 0 ? g.Sums[0] : 0;
    const int64_t paid = g.Sums.size() > 1 ? g.Sums[1] : 0;
    switch (g.Key) {
      case cmd::CostAccessRecordSourceRecharge: recharge += paid; break;
      case cmd::CostAccessRecordSourceReturn: refund += amount; break;
      // A deduction counts in full as owed but only its paid part as actual, and a repayment adds
      // to actual alone. A deduction of 1000 with 600 paid and a repayment of 400 give 1000 for
      // both; adding the repayment to the owed side would give 1400.
      case cmd::CostAccessRecordSourceReturnDeduction: deduction += amount; actual += paid; break;
      case cmd::CostAccessRecordSourceRepayment: actual += paid; break;
      default: break;
    }
  }
  // With IsBalance set, the result's total is used as the balance and not as a row count.
  return {.balance = aggr::MoneyText(res.total),
          .recharge = aggr::MoneyText(recharge),
          .actual_deduction = aggr::MoneyText(actual),
          .deduction = aggr::MoneyText(deduction),
          .refund = aggr::MoneyText(refund)};
}

// Both services go on the same registry, the customer's.
void RegisterWalletCustomerRoutes(server::http::Handlers& user, WalletApiService& w, CostFlowService& c) {
  user.Add(wv1::RegisterWalletServerHTTPServer(w));
  user.Add(cv1::RegisterCostFlowServiceHTTPServer(c));
}

}  // namespace qv::service::users
