#pragma once
// The site's plan binder: binding and re-binding go to a fresh binding engine; the current plan
// and its limits come from the site-plan aggregate.
#include <memory>

#include "internal/biz/aggr/site.h"

namespace qv::aggr {

class SitePlanFactory;
class SitePlanBindFactory;

// Over the factories, which must outlive the result.
class SitePlanEngineBinder final : public SitePlanBinder {
 public:
  SitePlanEngineBinder(const SitePlanFactory& site_plans, const SitePlanBindFactory& engines)
      : site_plans_(site_plans), engines_(engines) {}

  void NewBind(const Context& ctx, const cmd::SitePlanBindCmd& c) override;
  void UpdateBind(const Context& ctx, const cmd::SitePlanUpdateBindCmd& c) override;
  SitePlanLimits GetCurrentPlan(const Context& ctx, SFID site_id) override;

 private:
  const SitePlanFactory& site_plans_;
  const SitePlanBindFactory& engines_;
};

}  // namespace qv::aggr
