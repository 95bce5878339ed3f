#pragma once
// What the billing run reads through its ports: the analytics service's traffic totals and the
// plan binding engine.
#include <memory>

#include "internal/biz/aggr/bill_run.h"
#include "internal/biz/aggr/site_plan_bind.h"

namespace qv::repo::analytics {
class BigdataBill;
}

namespace qv::aggr {

// The analytics client's traffic totals as the run reads them.
std::unique_ptr<FlowSource> NewAnalyticsFlow(std::shared_ptr<repo::analytics::BigdataBill> client);

// The run's plan switches as new binding commands of `binds`, which must outlive it.
std::unique_ptr<BillPlanSwitch> NewEnginePlanSwitch(const SitePlanBindFactory& binds);

}  // namespace qv::aggr
