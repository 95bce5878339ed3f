#pragma once
// Tests of the money domain: the service's own builders over a migrated throwaway database, a
// fake clock and a stand-in wallet service.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/biz/graph/money.h"
#include "internal/biz/pobj/user.h"
#include "internal/biz/testing/accounts.h"
#include "internal/constant/system.h"
#include "internal/data/db/testing.h"

namespace qv::aggr::testing {

// 2024-05-01 10:00:00 +08:00.
inline constexpr int64_t kStartMilli = 1714528800000;

class FakeWalletService : public wallet_http::WalletHttp {
 public:
  std::string AddUserWallet(const Context&, int64_t user_id, std::string_view chain) override {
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
    accounts = std::make_unique<biz::testing::AccountGraph>(*data, clock, graph::SettingsOptions{.data_key = std::string(32, 'k')},
                                                           "Init-Admin-9");
    auto ws = std::make_unique<FakeWalletService>();
    wallet_service = ws.get();
    money = graph::BuildMoney(*data, clock, *accounts->settings, *accounts->accounts, bus, std::move(ws));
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
    auto r = money->rebates->Add(ctx, u.ID);
    if (!rebate.empty()) db.UpdateWhere<pobj::RechargeRebate>(data::Where("f_id = ?", r.ID), {{"f_rebate", rebate}});
    money->wallet->Create(ctx, u.ID, "");
    return u.ID;
  }

  int64_t BalanceOf(int64_t user) { return money->wallet->Balance(ctx, repo::WalletGetCmd{.UserID = user}); }

  // Waits (bounded) until `pred` holds: background work of the wallet settles.
  template <class P>
  bool Eventually(P pred) {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

  Context ctx = Context::Background();

 private:
  data::testing::TempDatabase tmp_;

 public:
  FakeClock clock;
  std::unique_ptr<data::Data> data;
  eventbus::EventBus bus;
  std::unique_ptr<biz::testing::AccountGraph> accounts;
  FakeWalletService* wallet_service = nullptr;
  std::unique_ptr<graph::Money> money;
};

// Skips (or fails, when services are required) an engine whose server is not running.
#define QV_MONEY_ENGINE()                                                                   \
  if (auto why = ::qv::data::testing::Unavailable(GetParam()); !why.empty()) {             \
    if (::qv::data::testing::ServicesRequired()) FAIL() << why;                             \
    GTEST_SKIP() << why;                                                                     \
  }

}  // namespace qv::aggr::testing
