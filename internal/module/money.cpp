/*
 * Builds everything to do with money in one constructor, from the bottom up: the wallet service
 * client and the repositories, then the aggregates over them, the use cases, and the services that
 * the routes call. Settings and Accounts must already be built, since their factories and users
 * are passed in here. Routes and the daily balance job are registered last, when the objects they
 * refer to exist.
 */
#include "internal/module/money.h"

#include "internal/module/accounts.h"
#include "internal/module/settings.h"

namespace qv::module {

Money::Money(Builder<Money>& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  auto& settings = b.Need<Settings>();
  auto& accounts = b.Need<Accounts>();
  // A peer hook, when set, supplies the wallet service, which is how a caller can replace the HTTP
  // client. Without one the client gets the function WalletClientValues itself, not values read at
  // this point.
  wallet_service_ = b.base.peers.wallet ? b.base.peers.wallet()
                                       : std::make_unique<wallet_http::Client>(&aggr::WalletClientValues, clock);
  wallets_ = repo::NewWalletRepo(data);
  records_ = repo::NewRechargeRecordRepo(data);
  rebates_ = repo::NewRechargeRebateRepo(data);
  bills_ = repo::NewBillRepo(data, clock);
  ledger_repo_ = repo::NewCostAccessRecordRepo(data, clock);
  news_repo_ = repo::NewNewsRepo(data, clock);
  bill_factory_ = std::make_unique<aggr::BillFactory>(*bills_, data);
  ledger_ = std::make_unique<aggr::ConstAccessFactory>(*ledger_repo_);
  news_ = std::make_unique<aggr::NewsFactory>(*news_repo_, accounts.users(), settings.factory(), data, clock);
  // WalletParts dereferences the records, rebates, bills, ledger, news and wallet service
  // pointers, so all of them must be filled before this line.
  wallet_ = std::make_unique<aggr::WalletBase>(
      *wallets_, aggr::WalletParts{*records_, *rebates_, *bills_, *ledger_, *news_, data, b.base.bus, *wallet_service_, clock});
  wallet_uc_ = std::make_unique<biz::WalletUseCase>(*wallet_, settings.factory(), *bills_, clock);
  news_uc_ = std::make_unique<biz::NewsUseCase>(*news_);
  rebate_uc_ = std::make_unique<biz::RechargeRebateUseCase>(accounts.users(), *rebates_);
  cost_flow_uc_ = std::make_unique<biz::CostFlowUseCase>(*ledger_repo_, *wallet_);

  verifier_ = std::make_unique<server::middleware::CallbackVerifier>(clock);
  notify_ = std::make_unique<service::admin::WalletService>(*wallet_uc_);
  admin_wallets_ = std::make_unique<service::admin::WalletApiService>(*wallet_uc_);
  admin_rebates_ = std::make_unique<service::admin::RechargeRebateService>(*rebate_uc_);
  customer_news_ = std::make_unique<service::users::NewsService>(*news_uc_);
  customer_wallets_ = std::make_unique<service::users::WalletApiService>(*wallet_uc_);
  customer_cost_flow_ = std::make_unique<service::users::CostFlowService>(*cost_flow_uc_);
  auto& admin = b.registry.admin;
  // The lambda asks settings for the credentials whenever it is called, so none are fixed at
  // start. It holds a reference, so the Settings module must outlive the route.
  service::admin::RegisterWalletNotifyRoute(admin, *notify_, *verifier_, [&settings] {
    auto w = settings.WalletService();
    return server::middleware::WalletCredentials{w->app_id, w->secret_key};
  });
  service::admin::RegisterWalletAdminRoutes(admin, *admin_wallets_, *admin_rebates_);
  auto& user = b.registry.user;
  service::users::RegisterNewsCustomerRoutes(user, *customer_news_);
  service::users::RegisterWalletCustomerRoutes(user, *customer_wallets_, *customer_cost_flow_);

  // The job keeps a bare pointer to the wallet this module owns, so it must not run after the
  // module is destroyed.
  b.registry.jobs.Add({.name = "balanceWarnJob",
                       .spec = std::string(kBalanceWarnSpec),
                       .run = [w = wallet_.get()](const Context& ctx) { w->BalanceWarnJob(ctx); },
                       .started = "费用预警通知",
                       .failed = "定时费用预警通知失败:{}"});
}

}  // namespace qv::module
