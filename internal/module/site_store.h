#pragma once
// The site table, read and written by the sites and by the subsystems the sites themselves use
// (the edge pool and regions, the nodes, plans, certificates, statistics). It sits below all of
// them so that none needs the site aggregate for a row.
#include <memory>

#include "internal/module/module.h"
#include "internal/repo/site_repo.h"

namespace qv::module {

struct SiteStore final : Module {
  explicit SiteStore(Builder& b) : repo(repo::NewSiteRepo(b.base.data)) {}

  std::unique_ptr<repo::SiteRepo> repo;
};

}  // namespace qv::module
