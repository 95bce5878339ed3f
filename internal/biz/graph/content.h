#pragma once
// The content domain of the object graph: node software packages, announcements with their read
// marks, and help articles.
#include <memory>

#include "internal/biz/aggr/announcement.h"
#include "internal/biz/aggr/help.h"
#include "internal/biz/aggr/version.h"
#include "internal/biz/announcement_usecase.h"
#include "internal/biz/graph/accounts.h"
#include "internal/biz/help_usecase.h"
#include "internal/biz/version_usecase.h"
#include "internal/data/db/data.h"
#include "internal/repo/announcement_repo.h"
#include "internal/repo/help_repo.h"
#include "internal/repo/version_repo.h"

namespace qv::graph {

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Content {
  std::unique_ptr<repo::VersionRepo> versions;
  std::unique_ptr<repo::AnnouncementBulletRepo> bullets;
  std::unique_ptr<repo::HelpRepo> helps;
  std::unique_ptr<aggr::VersionFactory> version_factory;
  std::unique_ptr<aggr::AnnouncementFactory> announcement_factory;
  std::unique_ptr<aggr::HelpFactory> help_factory;
  std::unique_ptr<biz::VersionUseCase> version_uc;
  std::unique_ptr<biz::AnnouncementUseCase> announcement_uc;
  std::unique_ptr<biz::HelpUseCase> help_uc;
};

// The announcements share the accounts domain's announcement store, user groups and accounts.
std::unique_ptr<Content> BuildContent(data::Data& data, Accounts& accounts);

}  // namespace qv::graph
