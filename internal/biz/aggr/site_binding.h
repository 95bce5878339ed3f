#pragma once
// The site's plan binder over the site-plan aggregate: the current plan and its limits. Binding
// a plan (first binding, re-binding) belongs to the binding engine, which is not built yet: until
// it is, those calls fail and creation and plan changes are refused.
#include <memory>

#include "internal/biz/aggr/site.h"

namespace qv::aggr {

class SitePlanFactory;

// Over the factory, which must outlive the result.
std::unique_ptr<SitePlanBinder> NewSitePlanBaseBinder(const SitePlanFactory& site_plans);

}  // namespace qv::aggr
