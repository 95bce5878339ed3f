// The bill store and its aggregate on each engine: lines, the monthly upsert, repayments and the
// grouped queries.
#include "internal/biz/aggr/bill.h"

#include <gtest/gtest.h>

#include "internal/module/testing/money_testing.h"

namespace qv::aggr {
namespace {

using testing::MoneyGraph;

// Turns whatever f throws into one comparable string, with "" meaning that nothing was thrown. An
// Error gives its message, a PlainError its name or, when that is empty, its what(). The general
// handler comes last because handlers are tried in order.
std::string Refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The parameter is the engine's name, so each test runs once per engine on a graph built anew in
// SetUp.
class BillTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    QV_MONEY_ENGINE();
    g = std::make_unique<MoneyGraph>(GetParam());
    bills = g->money->bill_factory().NewBillBase();
    month = cmd::BillMonthKey(g->clock.NowUnix());
  }
  repo::BillRepo& repo() { return g->money->bills(); }
  // Reads the stored month row straight from the database, so the monthly upsert is checked
  // without going through the repository's own queries.
  std::optional<pobj::BillDetails> Month(int64_t user) {
    return g->data->DB(g->ctx).First<pobj::BillDetails>(data::Where("f_date = ? AND f_user_id = ?", month, user));
  }
  // Builds a one-hour window starting at `from`, with fixed account, site and plan ids, so tests
  // vary only user, time and lines. The four numbers of a line are used traffic, payable, deducted
  // and overdue amounts.
  cmd::BillAddFlowDetailCmd Flow(int64_t user, int64_t from, std::vector<cmd::SubdomainFlowDetail> lines) {
    return {.Date = month, .CaID = 9, .SpID = 1, .UserID = user, .UserName = "u" + std::to_string(user), .RegionID = 2,
            .SiteID = 3, .SiteDomain = "site.example", .PlanID = 4, .EventType = cmd::BillEvertTypeDeduct,
            .ConsumeFrom = from, .ConsumeTo = from + 3600, .SubdomainDetails = std::move(lines)};
  }

  // Declared before bills, so the aggregate is destroyed before the graph whose factory made it.
  std::unique_ptr<MoneyGraph> g;
  std::unique_ptr<BillBase> bills;
  int64_t month = 0;
};

TEST_P(BillTest, FlowLinesKeepTheMonthInStep) {
  const int64_t from = g->clock.NowUnix();
  // The month sums both lines: 300 + 500 = 800 consumed, 300 + 200 = 500 paid, 0 + 300 = 300
  // overdue.
  bills->AddFlowDetails(g->ctx, Flow(7, from, {{"www", "A", 10, 300, 300, 0}, {"api", "A", 20, 500, 200, 300}}));
  auto lines = repo().QuerySubDomainDetailsByCaId(g->ctx, 9);
  ASSERT_EQ(lines.size(), 2u);
  auto m = Month(7);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->UserName, "u7");
  EXPECT_EQ(m->ConsumeAmount, 800);
  EXPECT_EQ(m->HasPaidAmount, 500);
  EXPECT_EQ(m->OverdueAmount, 300);
  EXPECT_EQ(m->Status, 1);
  EXPECT_EQ(repo().GetOverdueAmountByUser(g->ctx, 7), 300);
  EXPECT_TRUE(repo().IsUserOverdue(g->ctx, 7));
  EXPECT_TRUE(repo().IsSiteOverdue(g->ctx, 3));

  // A bandwidth purchase is paid in full and leaves the overdue part alone; the name stays.
  auto bw = cmd::BillAddBandwidthDetailCmd{.Date = month, .CaID = 5, .UserID = 7, .UserName = "renamed", .RegionID = 2,
                                           .SiteID = 3, .SiteDomain = "site.example", .PlanID = 6, .PayableAmount = 1000};
  auto bw_id = bills->AddBandwidthDetails(g->ctx, bw);
  EXPECT_TRUE(repo().GetBandwidthDetailByID(g->ctx, bw_id));
  // The purchase adds 1000 to both sums: 800 becomes 1800 and 500 becomes 1500.
  m = Month(7);
  EXPECT_EQ(m->ConsumeAmount, 1800);
  EXPECT_EQ(m->HasPaidAmount, 1500);
  EXPECT_EQ(m->OverdueAmount, 300);
  EXPECT_EQ(m->UserName, "u7");

  // Repaying part of the short line leaves it overdue; the rest settles it and the month.
  int64_t short_id = lines[0].Subdomain == "api" ? lines[0].ID : lines[1].ID;
  // The first repayment takes 300 down to 200, which is still overdue. The second brings it to 0,
  // and deducted reaches 200 + 100 + 200 = 500.
  bills->ClearOverdueFlowDetails(g->ctx, {.ID = short_id, .DeductedAmount = 100});
  auto line = repo().GetSubDomainDetailsById(g->ctx, short_id);
  EXPECT_EQ(line->OverdueAmount, 200);
  EXPECT_EQ(line->Status, 1);
  bills->ClearOverdueFlowDetails(g->ctx, {.ID = short_id, .DeductedAmount = 200});
  line = repo().GetSubDomainDetailsById(g->ctx, short_id);
  EXPECT_EQ(line->DeductedAmount, 500);
  EXPECT_EQ(line->OverdueAmount, 0);
  EXPECT_EQ(line->Status, 0);
  m = Month(7);
  // Both repayments also reach the month: 1500 + 100 + 200 = 1800, equal to what was consumed, so
  // its status clears.
  EXPECT_EQ(m->HasPaidAmount, 1800);
  EXPECT_EQ(m->OverdueAmount, 0);
  EXPECT_EQ(m->Status, 0);
  EXPECT_FALSE(repo().IsUserOverdue(g->ctx, 7));
  // A user without bills owes 0; the query does not throw.
  EXPECT_EQ(repo().GetOverdueAmountByUser(g->ctx, 8), 0);
  auto total = repo().GetTotal(g->ctx);
  EXPECT_EQ(total.TotalConsume, 1800);
  EXPECT_EQ(total.TotalHasPay, 1800);
}

TEST_P(BillTest, RefusalsRollBackEverything) {
  const int64_t from = g->clock.NowUnix();
  EXPECT_EQ(Refusal([&] { bills->AddFlowDetails(g->ctx, Flow(7, from, {})); }), "SubdomainBillMissing");
  auto back = Flow(7, from, {{"www", "A", 1, 1, 1, 0}});
  // An end one second before the start is refused, while an end equal to the start passes below.
  back.ConsumeTo = from - 1;
  EXPECT_EQ(Refusal([&] { bills->AddFlowDetails(g->ctx, back); }), "ConsumeTimeFormatInvalid");
  back.ConsumeTo = from;
  bills->AddFlowDetails(g->ctx, back);  // an empty window is accepted
  EXPECT_EQ(Refusal([&] { repo().IsUserOverdue(g->ctx, 0); }), "UserUnspecified");
  EXPECT_EQ(Refusal([&] { bills->ClearOverdueFlowDetails(g->ctx, {.ID = 1, .DeductedAmount = 0}); }), "RepayAmountMissing");
  EXPECT_EQ(Refusal([&] { bills->ClearOverdueFlowDetails(g->ctx, {.ID = 424242, .DeductedAmount = 5}); }),
            "TrafficBillNotFound");
  // A failure inside the caller's transaction takes the caller's writes with it.
  int64_t user = g->Customer("mallory");
  // The balance change and the bill share tx. The empty line list makes AddFlowDetails throw,
  // which must undo the 500 already added, so the balance reads 0 afterwards.
  EXPECT_ANY_THROW(g->data->ExecTx(g->ctx, [&](const Context& tx) {
    g->money->wallet().BalanceChange(tx, user, 500);
    bills->AddFlowDetails(tx, Flow(user, from, {}));
  }));
  EXPECT_EQ(g->BalanceOf(user), 0);
}

TEST_P(BillTest, GroupedQueries) {
  const int64_t h = g->clock.NowUnix();
  // Three windows in total: two for user 7, of which only the first has an overdue line, and one
  // for user 8.
  bills->AddFlowDetails(g->ctx, Flow(7, h, {{"www", "A", 10, 300, 300, 0}, {"api", "A", 20, 500, 200, 300}}));
  bills->AddFlowDetails(g->ctx, Flow(7, h + 3600, {{"www", "A", 5, 100, 100, 0}}));
  bills->AddFlowDetails(g->ctx, Flow(8, h, {{"www", "A", 1, 50, 50, 0}}));

  auto all = repo().QueryFlowDetails(g->ctx, {.UserID = 7});
  ASSERT_EQ(all.total, 2);
  ASSERT_EQ(all.list.size(), 2u);
  EXPECT_EQ(all.list[0].ConsumeFrom, h + 3600);  // newest window first
  // Lines of one window are summed into a row: 10 + 20 = 30 used and 300 + 500 = 800 payable. A
  // single overdue line gives the window status 1; a settled window reports -1.
  EXPECT_EQ(all.list[1].Used, 30);
  EXPECT_EQ(all.list[1].PayableAmount, 800);
  EXPECT_EQ(all.list[1].NumOverdue, 1);
  EXPECT_EQ(all.list[1].Status, 1);
  EXPECT_EQ(all.list[0].Status, -1);

  // The status filter picks lines before they are grouped. The first window therefore still
  // appears, but with only its settled www line, 300 instead of 800.
  auto settled = repo().QueryFlowDetails(g->ctx, {.UserID = 7, .Status = -1});
  ASSERT_EQ(settled.total, 2);
  for (const auto& r : settled.list) EXPECT_EQ(r.Status, -1);
  EXPECT_EQ(settled.list[1].PayableAmount, 300);

  // Status 0 filters nothing, so the total counts the 3 windows although the page holds one row.
  cmd::BillQueryFlowDetailsCmd paged{.Status = 0};
  paged.QueryBase = {.Limit = 1, .Offset = 1, .Order = "asc"};
  auto page = repo().QueryFlowDetails(g->ctx, paged);
  EXPECT_EQ(page.total, 3);
  ASSERT_EQ(page.list.size(), 1u);

  // Another month is not shown by default; a consume_from drops the month filter.
  auto last_year = repo().QueryFlowDetails(g->ctx, {.Date = h - 400 * 86400});
  EXPECT_EQ(last_year.total, 0);
  EXPECT_EQ(repo().QueryFlowDetails(g->ctx, {.Date = h - 400 * 86400, .ConsumeFrom = h}).total, 3);

  // Both users fall into one summary row: 800 + 100 + 50 = 950 consumed.
  auto summary = bills->QuerySummaryDetails(g->ctx, {});
  ASSERT_EQ(summary.total, 1);
  EXPECT_EQ(summary.list[0].ConsumeAmount, 950);
  EXPECT_EQ(summary.list[0].OverdueAmount, 300);
  EXPECT_EQ(summary.list[0].NumOverdue, 1);

  // Only user 7's month has an overdue amount, so user 8 drops out.
  auto months = repo().QueryMonthDetails(g->ctx, {.Status = 1});
  ASSERT_EQ(months.total, 1);
  EXPECT_EQ(months.list[0].UserID, 7);
  EXPECT_EQ(repo().QueryMonthDetails(g->ctx, {}).list.size(), 2u);  // limit 0: every row

  // One www line from each of user 7's windows; the www line of user 8 is excluded.
  auto subs = repo().QuerySubDomainDetails(g->ctx, {.UserID = 7, .Subdomain = "www"});
  EXPECT_EQ(subs.total, 2);

  cmd::BillQueryMonthDetailsCmd bad;
  // The order word is case-sensitive: "asc" is accepted above, "ASC" is not.
  bad.QueryBase.Order = "ASC";
  EXPECT_EQ(Refusal([&] { repo().QueryMonthDetails(g->ctx, bad); }), "非法的排序方式");
  EXPECT_EQ(Refusal([&] { repo().QueryMonthDetails(g->ctx, {.Status = 2}); }), "StatusParamInvalid");
  // The summary query answers a bad order with the general data-access message, not the specific
  // one the month query gives.
  EXPECT_EQ(Refusal([&] { bills->QuerySummaryDetails(g->ctx, {.QueryBase = {.Order = "x"}}); }), "数据访问失败");
}

// The engine's name becomes the test's suffix, so it may hold only characters GoogleTest allows
// there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, BillTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::aggr
