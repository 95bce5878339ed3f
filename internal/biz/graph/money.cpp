#include "internal/biz/graph/money.h"


namespace qv::graph {

std::unique_ptr<Money> BuildMoney(data::Data& data, const Clock& clock, Settings& settings, Accounts& accounts,
                                  eventbus::EventBus& bus, std::unique_ptr<wallet_http::WalletHttp> wallet_service) {
  auto m = std::make_unique<Money>();
  m->wallet_service = wallet_service ? std::move(wallet_service)
                                     : std::make_unique<wallet_http::Client>(&aggr::WalletClientValues, clock);
  m->wallets = repo::NewWalletRepo(data);
  m->records = repo::NewRechargeRecordRepo(data);
  m->rebates = repo::NewRechargeRebateRepo(data);
  m->bills = repo::NewBillRepo(data, clock);
  m->ledger_repo = repo::NewCostAccessRecordRepo(data, clock);
  m->news_repo = repo::NewNewsRepo(data, clock);
  m->bill_factory = std::make_unique<aggr::BillFactory>(*m->bills, data);
  m->ledger = std::make_unique<aggr::ConstAccessFactory>(*m->ledger_repo);
  m->news = std::make_unique<aggr::NewsFactory>(*m->news_repo, *accounts.users, *settings.factory, data, clock);
  m->wallet = std::make_unique<aggr::WalletBase>(
      *m->wallets, aggr::WalletParts{*m->records, *m->rebates, *m->bills, *m->ledger, *m->news, data, bus,
                                     *m->wallet_service, clock});
  m->wallet_uc = std::make_unique<biz::WalletUseCase>(*m->wallet, *settings.factory, *m->bills, clock);
  m->news_uc = std::make_unique<biz::NewsUseCase>(*m->news);
  m->rebate_uc = std::make_unique<biz::RechargeRebateUseCase>(*accounts.users, *m->rebates);
  m->cost_flow_uc = std::make_unique<biz::CostFlowUseCase>(*m->ledger_repo, *m->wallet);
  return m;
}

}  // namespace qv::graph
