// Recharges per second through the wallet aggregate on SQLite (balance change, ledger row, recharge
// record, notice and the balance-warning check in one transaction) against a raw sqlite3
// transaction doing the same reads and writes, in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>

#include "internal/biz/graph/money.h"
#include "internal/biz/pobj/user.h"
#include "internal/biz/testing/accounts.h"
#include "internal/constant/system.h"
#include "internal/data/db/testing.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"

namespace {

using namespace qv;

class NoWalletService : public wallet_http::WalletHttp {
 public:
  std::string AddUserWallet(const Context&, int64_t, std::string_view chain) override { return std::string(chain) + "-a"; }
};

void BM_WalletRecharge(benchmark::State& state) {
  data::testing::TempDatabase tmp("sqlite");
  auto d = tmp.OpenMigrated();
  eventbus::EventBus bus;
  biz::testing::AccountGraph accounts(*d, SystemClock(), graph::SettingsOptions{.data_key = std::string(32, 'k')}, "Bench-Admin-1");
  auto money = graph::BuildMoney(*d, SystemClock(), *accounts.settings, *accounts.accounts, bus,
                                 std::make_unique<NoWalletService>());
  const Context ctx = Context::Background();
  pobj::User u;
  u.Name = "bench";
  u.Role = 2;
  u.Email = "bench@example.com";
  d->DB(ctx).Insert(u);
  auto rebate = money->rebates->Add(ctx, u.ID);
  d->DB(ctx).UpdateWhere<pobj::RechargeRebate>(data::Where("f_id = ?", rebate.ID), {{"f_rebate", "5"}});
  money->wallet->Create(ctx, u.ID, R"({"ETH":"e","TRON":"t"})");
  int64_t n = 0;
  for (auto _ : state) {
    money->wallet->Recharge(ctx, cmd::RechargeCmd{.UserID = u.ID, .Amount = 12345,
                                                  .Source = cmd::CostAccessRecordSourceMsgRechargeAdmin,
                                                  .TransactionID = "tx-" + std::to_string(++n), .State = 1});
  }
  state.SetItemsProcessed(state.iterations());
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "raw: %s: %s\n", sql, err ? err : "");
    sqlite3_free(err);
  }
}

// One statement with integer and text parameters; the first column of the first row (0 if none).
int64_t Step(sqlite3* db, const char* sql, std::initializer_list<std::variant<int64_t, std::string>> args) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  int i = 1;
  for (const auto& a : args) {
    if (const auto* v = std::get_if<int64_t>(&a)) sqlite3_bind_int64(st, i++, *v);
    else sqlite3_bind_text(st, i++, std::get<std::string>(a).c_str(), -1, SQLITE_TRANSIENT);
  }
  int64_t out = 0;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
  else if (rc != SQLITE_DONE) std::fprintf(stderr, "raw: %s: %s\n", sql, sqlite3_errmsg(db));
  sqlite3_finalize(st);
  return out;
}

void BM_RawRecharge(benchmark::State& state) {
  data::testing::TempDatabase tmp("sqlite");
  { auto d = tmp.OpenMigrated(); }
  sqlite3* db = nullptr;
  sqlite3_open(tmp.config().DbName.c_str(), &db);
  Exec(db, "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL;");
  const int64_t user = 7, now = 1714528800;
  Step(db, "INSERT INTO t_recharge_rebate (f_id, f_user_id, f_rebate, f_remark, f_created_at, f_updated_at, f_deleted_at) "
           "VALUES (1, ?, '5', '', ?, ?, 0)", {user, now, now});
  Step(db, "INSERT INTO t_wallet (f_id, f_user_id, f_chain_json, f_balance, f_balance_warn, f_balance_warn_switch, "
           "f_created_at, f_updated_at, f_deleted_at) VALUES (1, ?, '{}', 0, 0, 2, ?, ?, 0)", {user, now, now});
  int64_t id = 100;
  for (auto _ : state) {
    Exec(db, "BEGIN IMMEDIATE");
    Step(db, "SELECT f_rebate FROM t_recharge_rebate WHERE f_user_id = ? AND f_deleted_at = 0 LIMIT 1", {user});
    int64_t balance = Step(db, "SELECT f_balance FROM t_wallet WHERE f_user_id = ? AND f_deleted_at = 0 LIMIT 1", {user});
    balance += 12962;
    Step(db, "UPDATE t_wallet SET f_balance = ?, f_updated_at = ? WHERE f_user_id = ? AND f_deleted_at = 0",
         {balance, now, user});
    const int64_t ledger = ++id;
    Step(db, "INSERT INTO t_cost_access_record (f_id, f_user_id, f_amount, f_source, f_source_channel, f_description, "
             "f_actual_amount, f_surplus_balance, f_created_at, f_updated_at, f_sort_at, f_deleted_at) "
             "VALUES (?, ?, 12345, 1, 2, '管理员充值', 12962, ?, ?, ?, ?, 0)",
         {ledger, user, balance, now, now, now * 1000});
    const std::string tx = "tx-" + std::to_string(ledger);
    Step(db, "SELECT f_id FROM t_recharge_record WHERE f_transaction_id = ? AND f_deleted_at = 0 LIMIT 1", {tx});
    Step(db, "INSERT INTO t_recharge_record (f_id, f_user_id, f_cost_access_id, f_quantity, f_chain, f_currency, "
             "f_amount, f_transaction_id, f_actual_amount, f_source, f_rebate, f_rate, f_exchange, f_state, "
             "f_transaction_at, f_created_at, f_updated_at, f_deleted_at) VALUES (?, ?, ?, '0.000000', '', '', 12345, ?, "
             "12962, 2, '0.050000', '0.000000', 0, 1, ?, ?, ?, 0)",
         {++id, user, ledger, tx, now, now, now});
    Step(db, "INSERT INTO t_news (f_id, f_user_id, f_content, f_type, f_send_email, f_created_at, f_updated_at, "
             "f_deleted_at, f_sort_at) VALUES (?, ?, '您在2024-05-01 10:00:00充值123.45元成功，当前账户余额1.00元', 1, 1, ?, ?, 0, ?)",
         {++id, user, now, now, now * 1000});
    Step(db, "SELECT SUM(f_overdue_amount) FROM t_bill_details_flow WHERE f_user_id = ? AND f_status = 1 AND "
             "f_deleted_at = 0", {user});
    Step(db, "SELECT f_balance_warn FROM t_wallet WHERE f_user_id = ? AND f_deleted_at = 0 LIMIT 1", {user});
    Exec(db, "COMMIT");
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_close(db);
}

BENCHMARK(BM_WalletRecharge)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RawRecharge)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const double sec = r.GetAdjustedRealTime() * Scale(r.time_unit) / 1e9;
      if (sec > 0) per_sec_[r.benchmark_name()] = 1.0 / sec;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = per_sec_["BM_WalletRecharge/min_time:2.000"], raw = per_sec_["BM_RawRecharge/min_time:2.000"];
    if (ours > 0 && raw > 0)
      std::printf("wallet: recharge transactions on SQLite: %.0f/s through WalletBase vs %.0f/s raw sqlite3  ratio %.2fx\n",
                  ours, raw, raw / ours);
  }

 private:
  static double Scale(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
  std::map<std::string, double> per_sec_;
};

}  // namespace

int main(int argc, char** argv) {
  log::SetMinLevel(log::Level::Warn);
  constant::SetCurrency(constant::SystemCurrencyCny);
  cache::InitCache(SystemClock());
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  cache::ShutdownCache();
  return 0;
}
