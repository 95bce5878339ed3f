#include "internal/module/content.h"

#include "internal/module/accounts.h"

namespace qv::module {

Content::Content(Builder& b) {
  auto& data = b.base.data;
  auto& accounts = b.Need<Accounts>("accounts");
  versions = repo::NewVersionRepo(data);
  bullets = repo::NewAnnouncementBulletRepo(data);
  helps = repo::NewHelpRepo(data);
  version_factory = std::make_unique<aggr::VersionFactory>(*versions, data);
  announcement_factory = std::make_unique<aggr::AnnouncementFactory>(aggr::AnnouncementRepos{
      .announcements = *accounts.announcements,
      .groups = *accounts.groups,
      .bullets = *bullets,
      .tx = data,
      .users = *accounts.users,
  });
  help_factory = std::make_unique<aggr::HelpFactory>(*helps);
  version_uc = std::make_unique<biz::VersionUseCase>(*version_factory);
  announcement_uc = std::make_unique<biz::AnnouncementUseCase>(*announcement_factory);
  help_uc = std::make_unique<biz::HelpUseCase>(*help_factory);

  admin_announcements = std::make_unique<service::admin::AnnouncementService>(*announcement_uc);
  admin_helps = std::make_unique<service::admin::HelpService>(*help_uc);
  admin_versions = std::make_unique<service::admin::VersionService>(*version_uc, *accounts.gate);
  customer_helps = std::make_unique<service::users::HelpService>(*help_uc);
  customer_announcements = std::make_unique<service::users::AnnouncementServer>(*announcement_uc, b.base.clock);
  auto& admin = b.registry.admin;
  service::admin::RegisterAnnouncementAdminRoutes(admin, *admin_announcements);
  service::admin::RegisterHelpAdminRoutes(admin, *admin_helps);
  service::admin::RegisterVersionAdminRoutes(admin, *accounts.gate, *admin_versions, b.base.clock);
  service::users::RegisterHelpCustomerRoutes(b.registry.user, *customer_helps);
  service::users::RegisterAnnouncementCustomerRoutes(b.registry.user, *customer_announcements);
}

}  // namespace qv::module
