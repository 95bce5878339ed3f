#pragma once
// The money domain of the object graph: wallets, recharges and rebates, bills, the money ledger,
// customer notices and the wallet service's client.
#include <memory>

#include "internal/biz/aggr/bill.h"
#include "internal/biz/aggr/bill_repay.h"
#include "internal/biz/aggr/bill_run.h"
#include "internal/biz/aggr/cost_access_record.h"
#include "internal/biz/aggr/news.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/biz/graph/accounts.h"
#include "internal/biz/graph/settings.h"
#include "internal/biz/bill_usecase.h"
#include "internal/biz/news_usecase.h"
#include "internal/biz/wallet_usecase.h"
#include "internal/data/db/data.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/repo/bill_repo.h"
#include "internal/repo/cost_access_record_repo.h"
#include "internal/repo/news_repo.h"
#include "internal/repo/wallet_repo.h"
#include "pkg/clock/clock.h"
#include "pkg/wallet_http/wallet_http.h"

namespace qv::repo::analytics {
class BigdataBill;
}

namespace qv::graph {

struct Plans;
struct Sites;
struct Dns;

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Money {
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
};

// `wallet_service` replaces the HTTP client (tests); null builds the real one.
std::unique_ptr<Money> BuildMoney(data::Data& data, const Clock& clock, Settings& settings, Accounts& accounts,
                                  eventbus::EventBus& bus,
                                  std::unique_ptr<wallet_http::WalletHttp> wallet_service = nullptr);

// The billing run, the repayment of arrears and the bill queries. Built after the plans, sites and
// DNS domains; every member outlives nothing it uses.
struct Billing {
  std::unique_ptr<aggr::FlowSource> flow;
  std::unique_ptr<aggr::BillPlanSwitch> plan_switch;
  std::unique_ptr<aggr::BillingTaskFactory> task_factory;
  std::unique_ptr<aggr::BillRepayFactory> repay_factory;
  std::unique_ptr<aggr::BillRepayCmd> repay;  // the "recharge" consumer's
  std::unique_ptr<biz::BillUseCase> bill_uc;
  std::unique_ptr<biz::BillTaskUseCase> task_uc;

  // The hourly job: a new run over the factory.
  void BillingJob(const Context& ctx);
};

// The analytics client's traffic totals and the plans' binding engine (attached later) as the run
// sees them.
std::unique_ptr<aggr::FlowSource> NewFlowSource(std::shared_ptr<repo::analytics::BigdataBill> client);
std::unique_ptr<aggr::BillPlanSwitch> NewBillPlanSwitch(Plans& plans);

struct BillingOptions {
  std::string mode;  // system_switch.bill_task_mode
  std::unique_ptr<aggr::FlowSource> flow;
  std::unique_ptr<aggr::BillPlanSwitch> plan_switch;
  // Null: the site aggregate's suspension.
  std::function<void(const Context&, snowflake::SFID)> suspend_site{};
};

std::unique_ptr<Billing> BuildBilling(data::Data& data, const Clock& clock, Accounts& accounts, Money& money,
                                      Plans& plans, Sites& sites, Dns& dns, BillingOptions opts);

}  // namespace qv::graph
