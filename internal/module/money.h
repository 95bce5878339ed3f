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

// Members in build order: later ones use earlier ones and are destroyed first.
struct Money final : Module {
  explicit Money(Builder& b);

  std::unique_ptr<wallet_http::WalletHttp> wallet_service;
  std::unique_ptr<repo::WalletRepo> wallets;
  std::unique_ptr<repo::RechargeRecordRepo> records;
  std::unique_ptr<repo::RechargeRebateRepo> rebates;
  std::unique_ptr<repo::BillRepo> bills;
  std::unique_ptr<repo::CostAccessRecordRepo> ledger_repo;
  std::unique_ptr<repo::NewsRepo> news_repo;
  std::unique_ptr<aggr::BillFactory> bill_factory;
  std::unique_ptr<aggr::ConstAccessFactory> ledger;
  std::unique_ptr<aggr::NewsFactory> news;
  std::unique_ptr<aggr::WalletBase> wallet;
  std::unique_ptr<biz::WalletUseCase> wallet_uc;
  std::unique_ptr<biz::NewsUseCase> news_uc;
  std::unique_ptr<biz::RechargeRebateUseCase> rebate_uc;
  std::unique_ptr<biz::CostFlowUseCase> cost_flow_uc;
  std::unique_ptr<server::middleware::CallbackVerifier> verifier;  // the wallet callback's
  std::unique_ptr<service::admin::WalletService> notify;
  std::unique_ptr<service::admin::WalletApiService> admin_wallets;
  std::unique_ptr<service::admin::RechargeRebateService> admin_rebates;
  std::unique_ptr<service::users::NewsService> customer_news;
  std::unique_ptr<service::users::WalletApiService> customer_wallets;
  std::unique_ptr<service::users::CostFlowService> customer_cost_flow;
};

}  // namespace qv::module
