// Wallets, recharges with rebates, deductions, refunds, the ledger and the notices they write, on
// SQLite through the service's own builders.
#include "internal/biz/aggr/wallet.h"

#include <gtest/gtest.h>

#include "internal/module/testing/money_testing.h"
#include "internal/model/pobj/bill.h"
#include "internal/model/pobj/cost_access_record.h"
#include "internal/model/pobj/news.h"
#include "internal/constant/errors.h"

namespace qv::aggr {
namespace {

using testing::MoneyGraph;

// Turns the outcome of f into text that a test can compare: the message of an Error, the name of a
// PlainError or its what() if unnamed, and what() for other standard exceptions. The general
// handler stands last so that it gets just what the first two did not match.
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
  // Nothing was thrown, so comparing with "" asserts that the call was accepted.
  return "";
}

// GoogleTest builds a new fixture object for each test, so each starts with its own MoneyGraph and
// counts of rows, notices and address requests don't carry over.
class WalletTest : public ::testing::Test {
 protected:
  MoneyGraph g{"sqlite"};
  WalletBase& wallet() { return g.money->wallet(); }

  // Fills just the fields an admin recharge needs; rate, quantity, chain and currency stay at
  // their defaults, which a coin deposit would not get past.
  cmd::RechargeCmd Admin(int64_t user, int64_t cents, std::string txid) {
    return {.UserID = user, .Amount = cents, .Source = cmd::CostAccessRecordSourceMsgRechargeAdmin,
            .TransactionID = std::move(txid), .State = 1};
  }
  // Ordered by ascending id, so rows[0] is the row with the lowest id.
  std::vector<pobj::CostAccessRecord> Ledger(int64_t user) {
    return g.data->DB(g.ctx).Find<pobj::CostAccessRecord>(data::Where("f_user_id = ?", user),
                                                          data::Paging{.sort = {"f_id"}, .order = "asc"});
  }
  std::vector<pobj::News> Notices(int64_t user) {
    return g.data->DB(g.ctx).Find<pobj::News>(data::Where("f_user_id = ?", user),
                                              data::Paging{.sort = {"f_sort_at"}, .order = "asc"});
  }
};

TEST_F(WalletTest, RebatesInWholePercents) {
  struct Case {
    const char* rebate;
    int64_t credited;
  };
  // The rebate text is cut to whole percents and the bonus to whole cents. For 12345 cents, "5"
  // gives 617.25, credited as 617, hence 12962; "12.5" counts as 12, giving 1481 and 13826. "0.5",
  // empty and non-numeric text add nothing, and "100" doubles the amount.
  const Case cases[] = {{"5", 12962}, {"12.5", 13826}, {"0.5", 12345}, {"", 12345}, {"abc", 12345}, {"100", 24690}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rebate);
    // A new customer for each case starts with an empty wallet and ledger, which the single-row
    // and surplus checks below depend on.
    int64_t user = g.Customer("rebate" + std::to_string(n), c.rebate);
    // The admin's "123.45" in cents.
    wallet().Recharge(g.ctx, Admin(user, cmd::CentsOf(123.45), "tx-rebate-" + std::to_string(n++)));
    EXPECT_EQ(g.BalanceOf(user), c.credited);
    auto rows = Ledger(user);
    ASSERT_EQ(rows.size(), 1u);
    // Amount keeps what was paid in, while ActualAmount includes the rebate.
    EXPECT_EQ(rows[0].Amount, 12345);
    EXPECT_EQ(rows[0].ActualAmount, c.credited);
    EXPECT_EQ(rows[0].SurplusBalance, c.credited);
    EXPECT_EQ(rows[0].Source, cmd::CostAccessRecordSourceRecharge);
    EXPECT_EQ(rows[0].SourceChannel, cmd::ChannelSourceAdmin);
    EXPECT_EQ(rows[0].Description, "管理员充值");
    // n was already advanced when the transaction id was built, so n - 1 names the recharge just
    // made.
    auto rec = g.money->records().Get(g.ctx, "tx-rebate-" + std::to_string(n - 1));
    ASSERT_TRUE(rec);
    // The recharge record points at its ledger row, so both can be traced from the transaction id.
    EXPECT_EQ(rec->CostAccessID, rows[0].ID);
    EXPECT_EQ(rec->ActualAmount, c.credited);
    EXPECT_EQ(rec->Source, cmd::RechargeModeAdmin);
  }
}

TEST_F(WalletTest, RechargeWritesNoticeAndPublishesAfterCommit) {
  auto ch = std::make_shared<eventbus::Channel>();
  // Subscribed before the recharge, so that its event cannot be published before the channel is
  // listening.
  g.harness->bus.Subscribe(eventbus::kTopicRecharge, ch);
  int64_t user = g.Customer("alice");
  // Starts the balance at 376.55, so that adding 123.45 gives the 500.00 quoted in the notice.
  // BalanceChange itself leaves no notice, as the count of one below shows.
  wallet().BalanceChange(g.ctx, user, 37655);
  auto c = Admin(user, 12345, "tx-notice");
  c.TransactionAt = 1714528800;  // 2024-05-01 10:00:00 in the test zone
  wallet().Recharge(g.ctx, c);
  auto news = Notices(user);
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].Content, "您在" + cmd::LocalDateTime(1714528800) + "充值123.45元成功，当前账户余额500.00元");
  EXPECT_EQ(news[0].Type, cmd::NewsTypeRecharge);
  EXPECT_EQ(news[0].SendEmail, 1);
  // Waits up to five seconds for delivery instead of expecting the event to be there as soon as
  // Recharge returns.
  auto ev = ch->ReceiveFor(std::chrono::seconds(5));
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::any_cast<snowflake::SFID>(ev->Data), user);
}

TEST_F(WalletTest, OneCreditPerTransactionAndRollbackOfEverything) {
  int64_t user = g.Customer("bob", "10");
  wallet().Recharge(g.ctx, Admin(user, 1000, "tx-dup"));
  // The second credit under the same transaction id must leave no trace: the balance stays at 1000
  // plus 10 %, with one ledger row and one notice.
  EXPECT_EQ(Refusal([&] { wallet().Recharge(g.ctx, Admin(user, 1000, "tx-dup")); }), "SameRecordExists");
  EXPECT_EQ(g.BalanceOf(user), 1100);
  EXPECT_EQ(Ledger(user).size(), 1u);
  EXPECT_EQ(Notices(user).size(), 1u);

  // A customer without a rebate row is refused before anything is written.
  auto db = g.data->DB(g.ctx);
  db.Delete<pobj::RechargeRebate>(data::Where("f_user_id = ?", user));
  // A new transaction id is used, so the refusal comes from the absent rebate row and not from the
  // duplicate check.
  EXPECT_EQ(Refusal([&] { wallet().Recharge(g.ctx, Admin(user, 1000, "tx-norebate")); }), "userID not found");
  EXPECT_EQ(g.BalanceOf(user), 1100);
}

TEST_F(WalletTest, RechargeChecks) {
  int64_t user = g.Customer("carol");
  struct Case {
    cmd::RechargeCmd c;
    const char* refusal;
  };
  // A complete, acceptable coin deposit. Each case below spoils one field of a copy, which ties
  // the expected refusal to that field.
  const cmd::RechargeCmd deposit{.UserID = user, .Amount = 100, .Rate = 7.1, .Quantity = 1, .Chain = "ETH",
                                 .Currency = cmd::WalletUSDT, .Source = 1, .TransactionAt = 1, .TransactionID = "t",
                                 .Exchange = 1, .State = 1};
  // Copies the deposit before changing it, so the cases don't affect each other.
  auto with = [&](auto f) {
    cmd::RechargeCmd c = deposit;
    f(c);
    return c;
  };
  const Case cases[] = {
      {with([](auto& c) { c.UserID = 0; }), "UserIDZero"},
      {with([](auto& c) { c.Amount = 0; }), "RechargeAmountZero"},
      {with([](auto& c) { c.Amount = -5; }), "AmountInvalid"},
      {with([](auto& c) { c.TransactionID = ""; }), "TxIDMissing"},
      {with([](auto& c) { c.Quantity = 0; }), "CoinAmountZero"},
      {with([](auto& c) { c.Chain = "BTC"; }), "ChainTypeInvalid"},
      {with([](auto& c) { c.Currency = 0; }), "RechargeCoinUnsupported"},
      {with([](auto& c) { c.TransactionAt = 0; }), "TxTimeMissing"},
      {with([](auto& c) { c.Exchange = 3; }), "ExchangeRateUnsupported"},
      {with([](auto& c) { c.Source = 3; }), "RechargeMethodUnsupported"},
  };
  // None of the refused cases may move money, hence the zero balance checked right after the loop.
  for (const auto& c : cases) EXPECT_EQ(Refusal([&] { wallet().Recharge(g.ctx, c.c); }), c.refusal);
  EXPECT_EQ(g.BalanceOf(user), 0);
  // The untouched deposit goes through, which proves that the refusals above came from the changed
  // fields. Its id "t" is still free because the refused attempts recorded nothing under it.
  wallet().Recharge(g.ctx, deposit);
  auto rec = g.money->records().Get(g.ctx, "t");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Currency, "USDT");
  // Quantity and rate are stored as text with six decimals, so 7.1 reads back as "7.100000".
  EXPECT_EQ(rec->Quantity, "1.000000");
  EXPECT_EQ(rec->Rate, "7.100000");
  EXPECT_EQ(rec->Source, cmd::RechargeModeCurrency);
  EXPECT_EQ(Ledger(user)[0].Description, "数字货币充值");
  EXPECT_EQ(Ledger(user)[0].SourceChannel, cmd::ChannelSourceUser);
}

TEST_F(WalletTest, Deduct) {
  struct Case {
    int64_t balance;
    bool always;
    int64_t payable;
    // overdue is the part left unpaid and after is the balance Deduct returns, while stored is
    // what the wallet holds afterwards. They differ in the last case: a payable of zero returns an
    // after of 0 yet leaves the 300 in the wallet, so a caller can't take that result as the
    // balance.
    int64_t overdue, after, stored;
  };
  const Case cases[] = {
      {300, true, 500, 200, 0, 0},        // the whole balance is taken
      {300, false, 500, 500, 300, 300},   // refused without an error
      {0, true, 500, 500, 0, 0},
      {800, false, 500, 0, 300, 300},
      {500, true, 500, 0, 0, 0},
      {300, true, 0, 0, 0, 300},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    int64_t user = g.Customer("deduct" + std::to_string(n++));
    // BalanceChange refuses a change of zero, so the case with an empty wallet skips it.
    if (c.balance) wallet().BalanceChange(g.ctx, user, c.balance);
    auto r = wallet().Deduct(g.ctx, c.always, c.payable, user);
    EXPECT_EQ(r.overdueAmount, c.overdue);
    EXPECT_EQ(r.balanceAfter, c.after);
    EXPECT_EQ(g.BalanceOf(user), c.stored);
  }
  // A user id that doesn't exist raises an error; it is not treated as an empty wallet with the
  // whole amount overdue.
  EXPECT_EQ(Refusal([&] { wallet().Deduct(g.ctx, true, 100, 424242); }), "数据访问失败");
}

TEST_F(WalletTest, BalanceNeverBelowZeroAndNoOverflow) {
  int64_t user = g.Customer("dave");
  EXPECT_EQ(Refusal([&] { wallet().BalanceChange(g.ctx, user, 0); }), "AmountZero");
  EXPECT_EQ(wallet().BalanceChange(g.ctx, user, 100), 100);
  // Taking 250 from 100 stops at 0 and returns the new balance, without an error.
  EXPECT_EQ(wallet().BalanceChange(g.ctx, user, -250), 0);
  // Fits because the wallet was just emptied. One more cent would overflow int64_t, so it is
  // refused and the stored balance stays as it was.
  wallet().BalanceChange(g.ctx, user, INT64_MAX);
  EXPECT_EQ(Refusal([&] { wallet().BalanceChange(g.ctx, user, 1); }), "AmountInvalid");
  EXPECT_EQ(g.BalanceOf(user), INT64_MAX);
  // A customer without a wallet gets one at the first change.
  auto db = g.data->DB(g.ctx);
  // Inserted directly, bypassing g.Customer, so that no wallet exists for this user yet.
  pobj::User u;
  u.Name = "nowallet";
  db.Insert(u);
  EXPECT_EQ(wallet().BalanceChange(g.ctx, u.ID, 7), 7);
}

TEST_F(WalletTest, RefundWritesTheBandwidthLedgerRow) {
  int64_t user = g.Customer("erin");
  // A refund of zero is accepted silently and writes no ledger row, unlike BalanceChange, which
  // throws on zero.
  wallet().Refund(g.ctx, {.UserID = user, .Amount = 0});
  EXPECT_TRUE(Ledger(user).empty());
  wallet().Refund(g.ctx, {.UserID = user, .Amount = 450, .SiteName = "a.example", .Name = "P", .Bandwidth = 10, .Term = 30});
  auto rows = Ledger(user);
  ASSERT_EQ(rows.size(), 1u);
  // The description is assembled from the site, plan name, bandwidth and term of the command.
  EXPECT_EQ(rows[0].Description, "带宽套餐-a.example-P-10M-30天");
  EXPECT_EQ(rows[0].Source, cmd::CostAccessRecordSourceReturn);
  EXPECT_EQ(rows[0].SurplusBalance, 450);
  // A failing ledger row rolls the balance back.
  EXPECT_EQ(Refusal([&] { wallet().Refund(g.ctx, {.UserID = user, .Amount = 50, .SiteName = "a.example"}); }),
            "PlanNameEmpty");
  // The second refund has no plan name, so its ledger row is refused; 450 instead of 500 shows
  // that its 50 did not stay in the wallet.
  EXPECT_EQ(g.BalanceOf(user), 450);
}

TEST_F(WalletTest, DepositAddressesRequestedOnceCommittedAndMatchedExactly) {
  int64_t user = g.Customer("frank");
  // Addresses arrive some time after the customer is created, so the test polls until the stored
  // JSON is filled.
  ASSERT_TRUE(g.Eventually([&] {
    auto w = g.money->wallets().Get(g.ctx, repo::WalletGetCmd{.UserID = user});
    return w && !w->ChainJSON.empty();
  }));
  auto w = g.money->wallets().Get(g.ctx, repo::WalletGetCmd{.UserID = user});
  const std::string eth = "ETH-addr-" + std::to_string(user);
  // Compares the exact text, which also fixes the order of the chains and the absence of spaces.
  EXPECT_EQ(w->ChainJSON, R"({"ETH":")" + eth + R"(","TRON":"TRON-addr-)" + std::to_string(user) + R"("})");
  EXPECT_TRUE(g.money->wallets().Get(g.ctx, repo::WalletGetCmd{.Address = eth}));
  // Part of an address, or an address with more around it, matches nothing.
  EXPECT_FALSE(g.money->wallets().Get(g.ctx, repo::WalletGetCmd{.Address = eth.substr(0, eth.size() - 1)}));
  EXPECT_FALSE(g.money->wallets().Get(g.ctx, repo::WalletGetCmd{.Address = "ETH-addr"}));
  // This text does occur in the stored JSON, across the end of the ETH address and the start of
  // the TRON key, so a plain substring search would wrongly find the wallet.
  EXPECT_FALSE(g.money->wallets().Get(g.ctx, repo::WalletGetCmd{.Address = "\",\"TRON"}));

  // A failed request stores nothing; the next read asks again.
  g.wallet_service->fail = true;
  int64_t other = g.Customer("grace");
  // Waits on the call counter so that the failing request is made before fail is cleared; clearing
  // it at once could let that request succeed.
  ASSERT_TRUE(g.Eventually([&] { return g.wallet_service->calls.load() >= 3; }));
  g.wallet_service->fail = false;
  // Reads through the repository to see what is stored; the loop below goes through wallet().Get,
  // the read that asks for the addresses again.
  EXPECT_TRUE(g.money->wallets().Get(g.ctx, repo::WalletGetCmd{.UserID = other})->ChainJSON.empty());
  EXPECT_TRUE(g.Eventually([&] {
    wallet().Get(g.ctx, repo::WalletGetCmd{.UserID = other});
    return !g.money->wallets().Get(g.ctx, repo::WalletGetCmd{.UserID = other})->ChainJSON.empty();
  }));
}

TEST_F(WalletTest, CreationRequestsAddressesAfterItsCommit) {
  auto db = g.data->DB(g.ctx);
  pobj::User u;
  u.Name = "newcomer";
  // No wallet exists yet, so the Create call below is what leads to the address request.
  db.Insert(u);
  g.data->ExecTx(g.ctx, [&](const Context& tx) {
    wallet().Create(tx, u.ID, "");
    // Checked inside the transaction: a request sent here could fetch addresses for a wallet that
    // is then rolled back.
    EXPECT_EQ(g.wallet_service->calls.load(), 0);  // nothing asked before the commit
  });
  EXPECT_TRUE(g.Eventually([&] {
    auto w = g.money->wallets().Get(g.ctx, repo::WalletGetCmd{.UserID = u.ID});
    return w && !w->ChainJSON.empty();
  }));
}

TEST_F(WalletTest, LedgerEntryChecksAndTotals) {
  auto ledger = g.money->ledger().NewConstAccessBase();
  int64_t user = g.Customer("heidi");
  cmd::CostAccessRecordCmd base{.UserID = user, .Amount = 100, .ActualAmount = 100};
  // Sends a valid amount with the given source and message, and returns the refusal text, so each
  // check below varies just those two.
  auto with = [&](int16_t source, cmd::MsgStruct m) {
    auto c = base;
    c.Source = source;
    c.MsgStruct = std::move(m);
    return Refusal([&] { ledger->Add(g.ctx, c); });
  };
  EXPECT_EQ(with(7, {}), "SourceChannelInvalid");
  // A message of the wrong type for its source is refused, apart from the case of no message at
  // all.
  EXPECT_EQ(with(5, cmd::Msg(cmd::RepaymentFlowMsg{.SiteName = "s"})), "SourceEntityInvalid");
  EXPECT_EQ(with(5, {}), "EntityEmpty");
  // A typed but null pointer counts as empty, so it is caught before anything reads through it.
  EXPECT_EQ(with(5, cmd::MsgStruct(std::shared_ptr<cmd::DeductionFlowMsg>())), "EntityEmpty");
  // Term is left out and stays zero, which is refused.
  EXPECT_EQ(with(4, cmd::Msg(cmd::DeductionBandWidthMsg{.SiteName = "s", .Name = "n", .Bandwidth = 1})), "ValidityZero");
  auto zero = base;
  zero.Amount = 0;
  zero.Source = 1;
  EXPECT_EQ(Refusal([&] { ledger->Add(g.ctx, zero); }), "AmountZero");

  // Amount stays 100 in each row while ActualAmount varies, so the totals below show that the
  // actual amounts are summed.
  auto add = [&](int16_t source, int64_t actual, cmd::MsgStruct m) {
    auto c = base;
    c.Source = source;
    c.ActualAmount = actual;
    c.MsgStruct = std::move(m);
    ledger->Add(g.ctx, c);
  };
  add(1, 600, {});
  add(2, 400, {});
  add(5, 600, cmd::Msg(cmd::DeductionFlowMsg{.SiteName = "s"}));
  add(3, 100, cmd::Msg(cmd::DeductionBandWidthMsg{.SiteName = "s", .Name = "n", .Bandwidth = 1, .Term = 1}));
  // The total takes no user filter, so it relies on the ledger holding just the four rows added
  // above. Sources 1 and 2 give 600 + 400 = 1000 recharged, source 5 gives 600 consumed and source
  // 3 gives 100 refunded, so actual consumption is 600 - 100 = 500.
  auto t = ledger->GetCostAccessRecordTotal(g.ctx);
  EXPECT_EQ(t.RechargeAmount, 1000);
  EXPECT_EQ(t.ConsumptionAmount, 600);
  EXPECT_EQ(t.RefundAmount, 100);
  EXPECT_EQ(t.ActualConsumptionAmount, 500);
  EXPECT_EQ(t.RepaymentAmount, 0);

  auto& repo = g.money->ledger_repo();
  cmd::CostAccessRecordQueryCmd q{.UserID = user};
  // The start lies after the end, so the range is refused instead of returning an empty page.
  q.DateFrom = 10;
  q.DataTo = 5;
  EXPECT_EQ(Refusal([&] { repo.Query(g.ctx, q); }), "TimeRangeInvalid");
  std::string long_text;
  // Each character takes three bytes in UTF-8, so 31 of them make 93 bytes. The limit of 30 counts
  // characters, not bytes.
  for (int i = 0; i < 31; ++i) long_text += "流";
  q = {.UserID = user, .Description = long_text};
  EXPECT_EQ(Refusal([&] { repo.Query(g.ctx, q); }), "DescriptionMax30");
  // Removes the three bytes of one whole character; the 30 left, at 90 bytes, are accepted.
  long_text.resize(long_text.size() - 3);
  q = {.UserID = user, .Description = long_text};
  EXPECT_EQ(Refusal([&] { repo.Query(g.ctx, q); }), "");
  // A sum without a grouping is refused.
  q = {.UserID = user, .SelectSum = {"amount"}};
  EXPECT_EQ(Refusal([&] { repo.Query(g.ctx, q); }), "GroupByMissing");
  q = {.UserID = user};
  // The order must match in case too: upper-case "ASC" is refused.
  q.QueryBase.Order = "ASC";
  EXPECT_EQ(Refusal([&] { repo.Query(g.ctx, q); }), "非法的排序方式");
  // A sort name with extra text after the column is refused as a field.
  q.QueryBase = {.Sort = "f_description;drop"};
  EXPECT_EQ(Refusal([&] { repo.Query(g.ctx, q); }), "非法的排序字段");
  // Newest first by default, the millisecond order breaking ties within a second.
  auto page = repo.Query(g.ctx, {.UserID = user});
  ASSERT_EQ(page.total, 4);
  // Source 3 was added last and so comes first; the row added first, a recharge, comes last.
  EXPECT_EQ(page.list.front().Source, cmd::CostAccessRecordSourceReturn);
  EXPECT_EQ(page.list.back().Source, cmd::CostAccessRecordSourceRecharge);
}

}  // namespace
}  // namespace qv::aggr
