#include "internal/module/money.h"

#include "internal/module/accounts.h"
#include "internal/module/settings.h"

namespace qv::module {

Money::Money(Builder& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  auto& settings = b.Need<Settings>("settings");
  auto& accounts = b.Need<Accounts>("accounts");
  wallet_service = b.base.peers.wallet ? b.base.peers.wallet()
                                       : std::make_unique<wallet_http::Client>(&aggr::WalletClientValues, clock);
  wallets = repo::NewWalletRepo(data);
  records = repo::NewRechargeRecordRepo(data);
  rebates = repo::NewRechargeRebateRepo(data);
  bills = repo::NewBillRepo(data, clock);
  ledger_repo = repo::NewCostAccessRecordRepo(data, clock);
  news_repo = repo::NewNewsRepo(data, clock);
  bill_factory = std::make_unique<aggr::BillFactory>(*bills, data);
  ledger = std::make_unique<aggr::ConstAccessFactory>(*ledger_repo);
  news = std::make_unique<aggr::NewsFactory>(*news_repo, *accounts.users, *settings.factory, data, clock);
  wallet = std::make_unique<aggr::WalletBase>(
      *wallets, aggr::WalletParts{*records, *rebates, *bills, *ledger, *news, data, b.base.bus, *wallet_service, clock});
  wallet_uc = std::make_unique<biz::WalletUseCase>(*wallet, *settings.factory, *bills, clock);
  news_uc = std::make_unique<biz::NewsUseCase>(*news);
  rebate_uc = std::make_unique<biz::RechargeRebateUseCase>(*accounts.users, *rebates);
  cost_flow_uc = std::make_unique<biz::CostFlowUseCase>(*ledger_repo, *wallet);

  verifier = std::make_unique<server::middleware::CallbackVerifier>(clock);
  notify = std::make_unique<service::admin::WalletService>(*wallet_uc);
  admin_wallets = std::make_unique<service::admin::WalletApiService>(*wallet_uc);
  admin_rebates = std::make_unique<service::admin::RechargeRebateService>(*rebate_uc);
  customer_news = std::make_unique<service::users::NewsService>(*news_uc);
  customer_wallets = std::make_unique<service::users::WalletApiService>(*wallet_uc);
  customer_cost_flow = std::make_unique<service::users::CostFlowService>(*cost_flow_uc);
  auto& admin = b.registry.admin;
  service::admin::RegisterWalletNotifyRoute(admin, *notify, *verifier, [&settings] {
    auto w = settings.WalletService();
    return server::middleware::WalletCredentials{w->app_id, w->secret_key};
  });
  service::admin::RegisterWalletAdminRoutes(admin, *admin_wallets, *admin_rebates);
  auto& user = b.registry.user;
  service::users::RegisterNewsCustomerRoutes(user, *customer_news);
  service::users::RegisterWalletCustomerRoutes(user, *customer_wallets, *customer_cost_flow);

  b.registry.jobs.balance_warn = [w = wallet.get()](const Context& ctx) { w->BalanceWarnJob(ctx); };
}

}  // namespace qv::module
