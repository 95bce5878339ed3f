/*
 * Builds three independent stacks, for versions, announcements and help articles, each running
 * from store through factory and use case to services. The stores come first because the factories
 * dereference them, and the routes come last because they take finished services. Accounts
 * supplies the announcement and group stores, the users and the gate.
 */
#include "internal/module/content.h"

#include "internal/module/accounts.h"

namespace qv::module {

Content::Content(Builder<Content>& b) {
  auto& data = b.base.data;
  auto& accounts = b.Need<Accounts>();
  versions_ = repo::NewVersionRepo(data);
  bullets_ = repo::NewAnnouncementBulletRepo(data);
  helps_ = repo::NewHelpRepo(data);
  version_factory_ = std::make_unique<aggr::VersionFactory>(*versions_, data);
  // Only the bullet store is this module's own; the announcement, group and user stores stay owned
  // by Accounts, which must outlive this factory.
  announcement_factory_ = std::make_unique<aggr::AnnouncementFactory>(aggr::AnnouncementRepos{
      .announcements = accounts.announcements(),
      .groups = accounts.groups(),
      .bullets = *bullets_,
      .tx = data,
      .users = accounts.users(),
  });
  help_factory_ = std::make_unique<aggr::HelpFactory>(*helps_);
  version_uc_ = std::make_unique<biz::VersionUseCase>(*version_factory_);
  announcement_uc_ = std::make_unique<biz::AnnouncementUseCase>(*announcement_factory_);
  help_uc_ = std::make_unique<biz::HelpUseCase>(*help_factory_);

  admin_announcements_ = std::make_unique<service::admin::AnnouncementService>(*announcement_uc_);
  admin_helps_ = std::make_unique<service::admin::HelpService>(*help_uc_);
  // The same gate goes to the service here and to the version routes below, so both consult one
  // object.
  admin_versions_ = std::make_unique<service::admin::VersionService>(*version_uc_, accounts.gate());
  customer_helps_ = std::make_unique<service::users::HelpService>(*help_uc_);
  customer_announcements_ = std::make_unique<service::users::AnnouncementServer>(*announcement_uc_, b.base.clock);
  auto& admin = b.registry.admin;
  service::admin::RegisterAnnouncementAdminRoutes(admin, *admin_announcements_);
  service::admin::RegisterHelpAdminRoutes(admin, *admin_helps_);
  service::admin::RegisterVersionAdminRoutes(admin, accounts.gate(), *admin_versions_, b.base.clock);
  service::users::RegisterHelpCustomerRoutes(b.registry.user, *customer_helps_);
  service::users::RegisterAnnouncementCustomerRoutes(b.registry.user, *customer_announcements_);
}

}  // namespace qv::module
