// Recharges per second through the wallet aggregate on SQLite (balance change, ledger row, recharge
// record, notice and the balance-warning check in one transaction) against a raw sqlite3
// transaction doing the same reads and writes (statements prepared once), in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "internal/module/money.h"
#include "internal/module/testing/harness.h"
#include "internal/model/pobj/user.h"
#include "internal/constant/system.h"
#include "internal/seed/testing.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"

namespace {

using namespace qv;

// A wallet peer that answers inside the process, so no network call can enter the timing. The
// address is derived from the chain name: "ETH" gives "ETH-a".
class NoWalletService : public wallet_http::WalletHttp {
 public:
  std::string AddUserWallet(const Context&, int64_t, std::string_view chain) override { return std::string(chain) + "-a"; }
};

// Sets up a user, a rebate and a wallet through the modules, then times only the Recharge call;
// everything before the loop stays outside the measurement. The order of the locals matters:
// `modules` is built on `*d` and `d` on `tmp`, so they are destroyed in the reverse order.
void BM_WalletRecharge(benchmark::State& state) {
  data::testing::TempDatabase tmp("sqlite");
  auto d = tmp.OpenMigrated();
  module::Peers peers = module::testing::TestPeers();
  peers.wallet = [] { return std::make_unique<NoWalletService>(); };
  module::testing::Harness modules(*d, SystemClock(), {"money"}, module::testing::TestConfig("Bench-Admin-1"),
                                   std::move(peers));
  auto* money = &modules.Get<module::Money>();
  const Context ctx = Context::Background();
  pobj::User u;
  u.Name = "bench";
  u.Role = 2;
  u.Email = "bench@example.com";
  d->DB(ctx).Insert(u);
  auto rebate = money->rebates().Add(ctx, u.ID);
  // The rate has to match the '5' that BM_RawRecharge inserts, or the two sides would store
  // different amounts.
  d->DB(ctx).UpdateWhere<pobj::RechargeRebate>(data::Where("f_id = ?", rebate.ID), {{"f_rebate", "5"}});
  money->wallet().Create(ctx, u.ID, R"({"ETH":"e","TRON":"t"})");
  int64_t n = 0;
  for (auto _ : state) {
    // The counter gives each pass its own transaction ID: tx-1, tx-2 and so on. It can restart at
    // 0 whenever the function is run again, because each run opens a new temporary database.
    money->wallet().Recharge(ctx, cmd::RechargeCmd{.UserID = u.ID, .Amount = 12345,
                                                  .Source = cmd::CostAccessRecordSourceMsgRechargeAdmin,
                                                  .TransactionID = "tx-" + std::to_string(++n), .State = 1});
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawRecharge(benchmark::State& state) {
  data::testing::TempDatabase tmp("sqlite");
  { auto d = tmp.OpenMigrated(); }
  // The migrated handle was closed with its block above, so the tables exist and this connection
  // does not share the database with it.
  bench::RawSqlite raw(tmp.config().DbName);
  const int64_t user = 7, now = 1714528800;
  raw.Step("INSERT INTO t_recharge_rebate (f_id, f_user_id, f_rebate, f_remark, f_created_at, f_updated_at, f_deleted_at) "
           "VALUES (1, ?, '5', '', ?, ?, 0)", {user, now, now});
  raw.Step("INSERT INTO t_wallet (f_id, f_user_id, f_chain_json, f_balance, f_balance_warn, f_balance_warn_switch, "
           "f_created_at, f_updated_at, f_deleted_at) VALUES (1, ?, '{}', 0, 0, 2, ?, ?, 0)", {user, now, now});
  // Each pass takes three IDs: the first uses 101 for the ledger row, 102 for the recharge record
  // and 103 for the notice, and the next starts at 104.
  int64_t id = 100;
  for (auto _ : state) {
    // IMMEDIATE takes SQLite's write lock at once, so the reads below already run under it and the
    // UPDATE needs no lock upgrade.
    raw.Step("BEGIN IMMEDIATE", {});
    raw.Step("SELECT f_rebate FROM t_recharge_rebate WHERE f_user_id = ? AND f_deleted_at = 0 LIMIT 1", {user});
    int64_t balance = raw.Step("SELECT f_balance FROM t_wallet WHERE f_user_id = ? AND f_deleted_at = 0 LIMIT 1", {user});
    // 12345 plus a 5 percent rebate of 617.25, cut to 617, makes 12962. The same figure must stand
    // in both inserts below.
    balance += 12962;
    raw.Step("UPDATE t_wallet SET f_balance = ?, f_updated_at = ? WHERE f_user_id = ? AND f_deleted_at = 0",
             {balance, now, user});
    const int64_t ledger = ++id;
    raw.Step("INSERT INTO t_cost_access_record (f_id, f_user_id, f_amount, f_source, f_source_channel, f_description, "
             "f_actual_amount, f_surplus_balance, f_created_at, f_updated_at, f_sort_at, f_deleted_at) "
             "VALUES (?, ?, 12345, 1, 2, '管理员充值', 12962, ?, ?, ?, ?, 0)",
             {ledger, user, balance, now, now, now * 1000});
    const std::string tx = "tx-" + std::to_string(ledger);
    raw.Step("SELECT f_id FROM t_recharge_record WHERE f_transaction_id = ? AND f_deleted_at = 0 LIMIT 1", {tx});
    raw.Step("INSERT INTO t_recharge_record (f_id, f_user_id, f_cost_access_id, f_quantity, f_chain, f_currency, "
             "f_amount, f_transaction_id, f_actual_amount, f_source, f_rebate, f_rate, f_exchange, f_state, "
             "f_transaction_at, f_created_at, f_updated_at, f_deleted_at) VALUES (?, ?, ?, '0.000000', '', '', 12345, ?, "
             "12962, 2, '0.050000', '0.000000', 0, 1, ?, ?, ?, 0)",
             {++id, user, ledger, tx, now, now, now});
    // The notice is a fixed literal, so this side spends no time formatting dates or amounts.
    raw.Step("INSERT INTO t_news (f_id, f_user_id, f_content, f_type, f_send_email, f_created_at, f_updated_at, "
             "f_deleted_at, f_sort_at) VALUES (?, ?, '您在2024-05-01 10:00:00充值123.45元成功，当前账户余额1.00元', 1, 1, ?, ?, 0, ?)",
             {++id, user, now, now, now * 1000});
    // The results of this sum and of the next read are dropped; they are here for their cost
    // alone.
    raw.Step("SELECT SUM(f_overdue_amount) FROM t_bill_details_flow WHERE f_user_id = ? AND f_status = 1 AND "
             "f_deleted_at = 0", {user});
    raw.Step("SELECT f_balance_warn FROM t_wallet WHERE f_user_id = ? AND f_deleted_at = 0 LIMIT 1", {user});
    raw.Step("COMMIT", {});
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WalletRecharge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawRecharge)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Raised before the benchmarks run, so that lines below Warn are not written inside the timed
  // loops.
  log::SetMinLevel(log::Level::Warn);
  constant::SetCurrency(constant::SystemCurrencyCny);
  cache::InitCache(SystemClock());
  bench::MedianReporter r;
  bench::RunInterleaved(argc, argv, r);
  // The names passed to Ns must equal the registered function names. Dividing by 1e3 turns
  // nanoseconds into the printed microseconds: 50000 becomes 50.
  bench::PrintRatio("wallet: one recharge transaction on SQLite through WalletBase vs raw sqlite3", r.Ns("BM_WalletRecharge") / 1e3,
                    r.Ns("BM_RawRecharge") / 1e3, "us");
  cache::ShutdownCache();
  return 0;
}
