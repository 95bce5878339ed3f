#pragma once
// The site table, read and written by the sites and by the subsystems the sites themselves use
// (the edge pool and regions, the nodes, plans, certificates, statistics). It sits below all of
// them so that none needs the site aggregate for a row.
#include <memory>

#include "internal/module/module.h"
#include "internal/repo/site_repo.h"

namespace qv::module {

struct SiteStore final : Module {
  static constexpr std::string_view kName = "site_store";
  using Needs = std::tuple<>;
  explicit SiteStore(Builder<SiteStore>& b) : repo_(repo::NewSiteRepo(b.base.data)) {}

  repo::SiteRepo& repo() const { return *repo_; }

 private:
  std::unique_ptr<repo::SiteRepo> repo_;
};

}  // namespace qv::module
