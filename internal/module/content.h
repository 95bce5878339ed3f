/*
 * Declares the owner of three stacks that share no member with each other. Help and announcements
 * each have one use case serving both an admin and a customer service, while versions have an
 * admin service only. Other modules can reach just the version store.
 */
#pragma once
// Node software packages (with the plain upload route), announcements with their read marks, and
// help articles.
#include <memory>

#include "internal/biz/aggr/announcement.h"
#include "internal/biz/aggr/help.h"
#include "internal/biz/aggr/version.h"
#include "internal/biz/announcement_usecase.h"
#include "internal/biz/help_usecase.h"
#include "internal/biz/version_usecase.h"
#include "internal/module/module.h"
#include "internal/repo/announcement_repo.h"
#include "internal/repo/help_repo.h"
#include "internal/repo/version_repo.h"
#include "internal/service/admin/announcement_service.h"
#include "internal/service/admin/help_service.h"
#include "internal/service/admin/version_service.h"
#include "internal/service/users/announcement_service.h"
#include "internal/service/users/help_service.h"

namespace qv::module {

// A forward declaration is enough, since Needs only names the type; the constructor's source
// includes the full definition to call its accessors.
struct Accounts;

// Members in build order: later ones use earlier ones and are destroyed first.
struct Content final : Module {
  // The key by which other modules find this one; CheckOrder refuses a list that holds the same
  // name twice.
  static constexpr std::string_view kName = "content";
  using Needs = std::tuple<Accounts>;
  explicit Content(Builder<Content>& b);

  // The reference is valid only while this module lives, so a module that keeps it must declare
  // Content in its Needs.
  repo::VersionRepo& versions() const { return *versions_; }

 private:
  std::unique_ptr<repo::VersionRepo> versions_;
  std::unique_ptr<repo::AnnouncementBulletRepo> bullets_;
  std::unique_ptr<repo::HelpRepo> helps_;
  std::unique_ptr<aggr::VersionFactory> version_factory_;
  std::unique_ptr<aggr::AnnouncementFactory> announcement_factory_;
  std::unique_ptr<aggr::HelpFactory> help_factory_;
  std::unique_ptr<biz::VersionUseCase> version_uc_;
  std::unique_ptr<biz::AnnouncementUseCase> announcement_uc_;
  std::unique_ptr<biz::HelpUseCase> help_uc_;
  std::unique_ptr<service::admin::AnnouncementService> admin_announcements_;
  std::unique_ptr<service::admin::HelpService> admin_helps_;
  std::unique_ptr<service::admin::VersionService> admin_versions_;
  std::unique_ptr<service::users::HelpService> customer_helps_;
  std::unique_ptr<service::users::AnnouncementServer> customer_announcements_;
};

}  // namespace qv::module
