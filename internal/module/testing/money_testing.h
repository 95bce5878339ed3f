/*
 * Gives wallet and billing tests a ready graph: a temporary migrated database, a fake clock
 * starting at a fixed time, the money module in a harness, and a wallet service that can be made
 * to fail. Tests create customers through the graph, act on its money module and read balances
 * back; work done in the background is awaited by polling.
 */
#pragma once
// Tests of the money domain: the service's own modules over a migrated throwaway database, a
// fake clock and a stand-in wallet service.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/module/money.h"
#include "internal/module/testing/harness.h"
#include "internal/model/pobj/user.h"
#include "internal/constant/system.h"
#include "internal/seed/testing.h"

namespace qv::aggr::testing {

// 2024-05-01 10:00:00 +08:00.
inline constexpr int64_t kStartMilli = 1714528800000;

class FakeWalletService : public wallet_http::WalletHttp {
 public:
  std::string AddUserWallet(const Context&, int64_t user_id, std::string_view chain) override {
    // Counted before the failure check, so refused calls are included. With chain abc and user 7 a
    // successful call returns abc-addr-7.
    ++calls;
    if (fail) throw PlainError("新增用户钱包失败:down");
    return std::string(chain) + "-addr-" + std::to_string(user_id);
  }
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
};

class MoneyGraph {
 public:
  explicit MoneyGraph(const std::string& engine) : tmp_(engine), clock(kStartMilli) {
    data = tmp_.OpenMigrated();
    data->SetClock(&clock);
    module::Peers peers = module::testing::TestPeers();
    // Ownership of the fake is handed over and the graph keeps only a raw pointer, so
    // wallet_service is null until this callback runs and must not be used once the harness is
    // gone.
    peers.wallet = [this] {
      auto ws = std::make_unique<FakeWalletService>();
      wallet_service = ws.get();
      return ws;
    };
    harness = std::make_unique<module::testing::Harness>(*data, clock, std::vector<std::string>{"money"},
                                                         module::testing::TestConfig(), std::move(peers));
    money = &harness->Get<module::Money>();
    constant::SetCurrency(constant::SystemCurrencyCny);
  }

  // A customer with a rebate row holding `rebate` and a wallet.
  int64_t Customer(const std::string& name, const std::string& rebate = "", int16_t status = 1) {
    auto db = data->DB(ctx);
    pobj::User u;
    u.Name = name;
    u.Role = static_cast<int16_t>(constant::Role::kCustomer);
    u.Status = status;
    u.Email = name + "@example.com";
    db.Insert(u);
    auto r = money->rebates().Add(ctx, u.ID);
    // An empty rebate leaves the row as Add stored it; otherwise the column is overwritten,
    // matched by row ID.
    if (!rebate.empty()) db.UpdateWhere<pobj::RechargeRebate>(data::Where("f_id = ?", r.ID), {{"f_rebate", rebate}});
    money->wallet().Create(ctx, u.ID, "");
    return u.ID;
  }

  int64_t BalanceOf(int64_t user) { return money->wallet().Balance(ctx, repo::WalletGetCmd{.UserID = user}); }

  // Waits (bounded) until `pred` holds: background work of the wallet settles.
  template <class P>
  bool Eventually(P pred) {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Up to 500 tries with 10 ms sleeps wait about 5 seconds, and this last check covers a change
    // during the final sleep.
    return pred();
  }

  Context ctx = Context::Background();

 private:
  // Declared before data and harness, so it is destroyed only after both of them, which work on
  // its database.
  data::testing::TempDatabase tmp_;

 public:
  FakeClock clock;
  std::unique_ptr<data::Data> data;
  FakeWalletService* wallet_service = nullptr;
  std::unique_ptr<module::testing::Harness> harness;
  module::Money* money = nullptr;
};

// Skips (or fails, when services are required) an engine whose server is not running.
#define QV_MONEY_ENGINE()                                                                   \
  if (auto why = ::qv::data::testing::Unavailable(GetParam()); !why.empty()) {             \
    if (::qv::data::testing::ServicesRequired()) FAIL() << why;                             \
    GTEST_SKIP() << why;                                                                     \
  }

}  // namespace qv::aggr::testing
