/*
 * Builds the version, announcement and help objects in layers, stores first, then factories, then
 * use cases, since the later lines dereference pointers that the earlier ones have filled.
 */
#include "internal/biz/graph/content.h"

namespace qv::graph {

std::unique_ptr<Content> BuildContent(data::Data& data, Accounts& accounts) {
  auto c = std::make_unique<Content>();
  c->versions = repo::NewVersionRepo(data);
  c->bullets = repo::NewAnnouncementBulletRepo(data);
  c->helps = repo::NewHelpRepo(data);
  c->version_factory = std::make_unique<aggr::VersionFactory>(*c->versions, data);
  // The bullet store is this graph's own; announcements, groups and users are borrowed from
  // `accounts`, which must outlive the result.
  c->announcement_factory = std::make_unique<aggr::AnnouncementFactory>(aggr::AnnouncementRepos{
      .announcements = *accounts.announcements,
      .groups = *accounts.groups,
      .bullets = *c->bullets,
      .tx = data,
      .users = *accounts.users,
  });
  c->help_factory = std::make_unique<aggr::HelpFactory>(*c->helps);
  c->version_uc = std::make_unique<biz::VersionUseCase>(*c->version_factory);
  c->announcement_uc = std::make_unique<biz::AnnouncementUseCase>(*c->announcement_factory);
  c->help_uc = std::make_unique<biz::HelpUseCase>(*c->help_factory);
  return c;
}

}  // namespace qv::graph
