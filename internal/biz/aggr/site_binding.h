#pragma once
// The site's plan binder: binding and re-binding go to a fresh binding engine; the current plan
// and its limits come from the site-plan aggregate.
#include <atomic>
#include <memory>

#include "internal/biz/aggr/site.h"

namespace qv::aggr {

class SitePlanFactory;
class SitePlanBindFactory;

// Over the factories, which must outlive the result. `engines` may be attached later (the
// engine needs the site aggregate, which is built with this binder); until then binding fails
// with "套餐绑定服务不可用".
class SitePlanEngineBinder final : public SitePlanBinder {
 public:
  explicit SitePlanEngineBinder(const SitePlanFactory& site_plans, const SitePlanBindFactory* engines = nullptr)
      : site_plans_(site_plans), engines_(engines) {}
  void Attach(const SitePlanBindFactory* engines) { engines_.store(engines); }

  void NewBind(const Context& ctx, const cmd::SitePlanBindCmd& c) override;
  void UpdateBind(const Context& ctx, const cmd::SitePlanUpdateBindCmd& c) override;
  SitePlanLimits GetCurrentPlan(const Context& ctx, SFID site_id) override;

 private:
  const SitePlanBindFactory& Engines() const;
  const SitePlanFactory& site_plans_;
  std::atomic<const SitePlanBindFactory*> engines_;
};

// The binder without an engine (binding fails), for graphs built without the money domain.
std::unique_ptr<SitePlanBinder> NewSitePlanBaseBinder(const SitePlanFactory& site_plans);

}  // namespace qv::aggr
