// Parallel recharges and multi-line deductions of one wallet on each engine: nothing deadlocks,
// nothing is lost, and the balance is the sum of the ledger.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/module/testing/money_testing.h"
#include "internal/model/pobj/cost_access_record.h"

namespace qv::aggr {
namespace {

using testing::MoneyGraph;

// GetParam() is the name of the engine that MoneyGraph opens, so the same test body runs once for
// each name returned by AllEngines().
class WalletConcurrencyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WalletConcurrencyTest, RechargesAndDeductionsOfOneWallet) {
  QV_MONEY_ENGINE();
  MoneyGraph g(GetParam());
  const int64_t user = g.Customer("busy", "10");
  auto& wallet = g.money->wallet();
  auto ledger = g.money->ledger().NewConstAccessBase();
  // Indexes run from 0 to 99 and their parity picks the work, which gives exactly 50 recharges and
  // 50 deducting transactions.
  constexpr int kRecharges = 50, kDeductions = 50;
  // Exceptions are caught inside the thread because one leaving it would end the whole process;
  // the counter is atomic since several threads may fail together.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRecharges + kDeductions; ++i) {
    threads.emplace_back([&, i] {
      try {
        if (i % 2 == 0) {
          // The index makes each TransactionID distinct; a repeated one would be refused as a
          // duplicate and spoil the count.
          wallet.Recharge(g.ctx, {.UserID = user, .Amount = 1000, .Source = cmd::CostAccessRecordSourceMsgRechargeAdmin,
                                  .TransactionID = "tx-" + std::to_string(i), .State = 1});
          return;
        }
        // Two bill lines of one site in one transaction, each paid as far as the balance goes.
        g.data->ExecTx(g.ctx, [&](const Context& tx) {
          for (int64_t payable : {300, 450}) {
            // With 400 in the wallet, the 300 line is paid in full and the 450 line gets the
            // remaining 100, with 350 overdue.
            auto r = wallet.Deduct(tx, true, payable, user);
            const int64_t paid = payable - r.overdueAmount;
            if (paid == 0) continue;
            // Uses tx, so the row and the deduction it records commit or roll back together.
            ledger->Add(tx, cmd::CostAccessRecordCmd{
                                .UserID = user, .Amount = payable, .ActualAmount = paid,
                                .SurplusBalance = r.balanceAfter,
                                .Source = cmd::CostAccessRecordSourceMsgDeductionFlow,
                                .MsgStruct = cmd::Msg(cmd::DeductionFlowMsg{.SiteName = "site.example"})});
          }
        });
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  // The threads hold references to locals of this test, and the sums below need finished work.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  auto rows = g.data->DB(g.ctx).Find<pobj::CostAccessRecord>(data::Where("f_user_id = ?", user));
  int64_t credited = 0, paid = 0, recharges = 0;
  for (const auto& r : rows) {
    if (r.Source == cmd::CostAccessRecordSourceRecharge) {
      credited += r.ActualAmount;
      ++recharges;
    } else {
      paid += r.ActualAmount;
    }
  }
  EXPECT_EQ(recharges, kRecharges);
  // Each recharge credits 1000 plus 100, so 50 of them give 55000.
  EXPECT_EQ(credited, kRecharges * 1100);  // rebate 10 %
  EXPECT_EQ(g.BalanceOf(user), credited - paid);
  EXPECT_GE(g.BalanceOf(user), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, WalletConcurrencyTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::aggr
