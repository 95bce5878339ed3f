/*
 * Builds the accounts part of the object graph bottom up: repositories over the database first,
 * then the aggregates and ports that use them, then the two use cases. Later steps dereference
 * pointers set by earlier ones, so moving a line above what it uses would dereference a null
 * pointer.
 */
#include "internal/biz/graph/accounts.h"

#include "internal/biz/aggr/system_user_port.h"

namespace qv::graph {

std::unique_ptr<Accounts> BuildAccounts(data::Data& data, const Clock& clock, Settings& settings, AccountsOptions opts) {
  auto a = std::make_unique<Accounts>();
  a->users = repo::NewUserRepo(data);
  a->groups = repo::NewUserGroupRepo(data);
  a->announcements = repo::NewAnnouncementRepo(data);
  a->wallets = repo::NewWalletRepo(data);
  a->rebates = repo::NewRechargeRebateRepo(data);
  a->bills = repo::NewBillOverdueRepo(data);
  a->group_base = std::make_unique<aggr::UserGroupBase>(*a->groups, *a->users, *a->announcements, data);
  a->group_port = aggr::NewUserGroupPort(*a->group_base);
  // The system port is built on the settings domain's factory, so settings must be complete before
  // this call.
  a->system_port = aggr::NewSystemUserPort(*settings.factory);
  a->wallet = std::make_unique<aggr::WalletBase>(*a->wallets);
  a->factory = std::make_unique<aggr::UserFactory>(*a->users, *a->group_port, data, *a->rebates, *a->wallet,
                                                   *a->system_port);
  a->user_uc = std::make_unique<biz::UserUseCase>(*a->factory, *a->system_port, *a->wallets, *a->bills,
                                                  std::move(opts.initial_admin_password), clock);
  a->group_uc = std::make_unique<biz::UserGroupUseCase>(*a->group_base);
  return a;
}

}  // namespace qv::graph
