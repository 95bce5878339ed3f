/*
 * Declares the module that owns the money objects and lends them to other modules by reference.
 * Its constructor fills every pointer once, and the accessors hand out the repositories and
 * aggregates, while the use cases, services, callback verifier and wallet client stay private. A
 * module that takes one of these references must be gone before this one is destroyed.
 */
#pragma once
// Wallets, recharges and rebates, the money ledger, customer notices, the wallet service's client
// and its callback route.
#include <memory>

#include "internal/biz/aggr/bill.h"
#include "internal/biz/aggr/cost_access_record.h"
#include "internal/biz/aggr/news.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/biz/news_usecase.h"
#include "internal/biz/wallet_usecase.h"
#include "internal/module/module.h"
#include "internal/repo/bill_repo.h"
#include "internal/repo/cost_access_record_repo.h"
#include "internal/repo/news_repo.h"
#include "internal/repo/wallet_repo.h"
#include "internal/server/middleware/guards.h"
#include "internal/service/admin/wallet_api.h"
#include "internal/service/admin/wallet_service.h"
#include "internal/service/users/news_service.h"
#include "internal/service/users/wallet_api.h"
#include "pkg/wallet_http/wallet_http.h"

namespace qv::module {

// Seconds come first, so the third field, 10, is the hour.
inline constexpr std::string_view kBalanceWarnSpec = "0 0 10 * * ?";  // 10:00 every day

// Naming the two types in Needs takes no more than a declaration; the constructor's source
// includes their full definitions.
struct Settings;
struct Accounts;

// Members in build order: later ones use earlier ones and are destroyed first.
struct Money final : Module {
  static constexpr std::string_view kName = "money";
  using Needs = std::tuple<Settings, Accounts>;
  explicit Money(Builder<Money>& b);

  // The accessors dereference without a check, which holds because the constructor either sets
  // every pointer or throws. They are const yet return mutable references, as the pointer is const
  // and not what it points to.
  repo::RechargeRebateRepo& rebates() const { return *rebates_; }
  aggr::BillFactory& bill_factory() const { return *bill_factory_; }
  aggr::ConstAccessFactory& ledger() const { return *ledger_; }
  aggr::NewsFactory& news() const { return *news_; }
  aggr::WalletBase& wallet() const { return *wallet_; }
  repo::BillRepo& bills() const { return *bills_; }
  repo::CostAccessRecordRepo& ledger_repo() const { return *ledger_repo_; }
  repo::WalletRepo& wallets() const { return *wallets_; }
  repo::RechargeRecordRepo& records() const { return *records_; }

 private:
  // Declared first because wallet_ is built on it and so has to be destroyed before it.
  std::unique_ptr<wallet_http::WalletHttp> wallet_service_;
  std::unique_ptr<repo::WalletRepo> wallets_;
  std::unique_ptr<repo::RechargeRecordRepo> records_;
  std::unique_ptr<repo::RechargeRebateRepo> rebates_;
  std::unique_ptr<repo::BillRepo> bills_;
  std::unique_ptr<repo::CostAccessRecordRepo> ledger_repo_;
  std::unique_ptr<repo::NewsRepo> news_repo_;
  // Nothing else in this module uses the bill factory; it is built for whoever calls
  // bill_factory().
  std::unique_ptr<aggr::BillFactory> bill_factory_;
  std::unique_ptr<aggr::ConstAccessFactory> ledger_;
  std::unique_ptr<aggr::NewsFactory> news_;
  std::unique_ptr<aggr::WalletBase> wallet_;
  std::unique_ptr<biz::WalletUseCase> wallet_uc_;
  std::unique_ptr<biz::NewsUseCase> news_uc_;
  std::unique_ptr<biz::RechargeRebateUseCase> rebate_uc_;
  std::unique_ptr<biz::CostFlowUseCase> cost_flow_uc_;
  std::unique_ptr<server::middleware::CallbackVerifier> verifier_;  // the wallet callback's
  // The routes are registered with references to these service objects, so they are kept here
  // rather than as locals of the constructor.
  std::unique_ptr<service::admin::WalletService> notify_;
  std::unique_ptr<service::admin::WalletApiService> admin_wallets_;
  std::unique_ptr<service::admin::RechargeRebateService> admin_rebates_;
  std::unique_ptr<service::users::NewsService> customer_news_;
  std::unique_ptr<service::users::WalletApiService> customer_wallets_;
  std::unique_ptr<service::users::CostFlowService> customer_cost_flow_;
};

}  // namespace qv::module
