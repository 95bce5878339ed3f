#pragma once
// The site aggregate with its name-server table and resolver, the plan binding engine it binds
// through (each acts on the other, so they are built together), the repair of unconfirmed sends,
// the name-server job and the plan-change events.
#include <memory>

#include "internal/biz/aggr/send_repair.h"
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_binding.h"
#include "internal/biz/aggr/site_messenger.h"
#include "internal/biz/aggr/site_plan_bind.h"
#include "internal/module/module.h"
#include "pkg/lookup_soa/lookup_soa.h"

namespace qv::module {

// Members in build order: later ones use earlier ones and are destroyed first.
struct Sites final : Module {
  explicit Sites(Builder& b);
  ~Sites() override;
  void Stop() override;

  repo::SiteRepo* repo = nullptr;  // the site_store module's
  std::unique_ptr<aggr::SiteMessenger> messenger;
  std::unique_ptr<lookup_soa::Resolver> resolver;
  std::unique_ptr<aggr::SiteNsStatusTable> ns_table;
  // Built by the site factory's constructor (SiteDeps.plans).
  std::unique_ptr<aggr::SitePlanBindFactory> bind_factory;
  std::unique_ptr<aggr::SiteFactory> factory;
  std::unique_ptr<aggr::SendRepair> repair;  // null without a send journal

  void NsCheckTask(const Context& ctx);

 private:
  const Peers& peers_;
};

}  // namespace qv::module
