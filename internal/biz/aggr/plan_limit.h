#pragma once
// The site-plan bindings a change of a plan's limits reaches.
#include <cstdint>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/data/db/outbox.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/repo/site_plan_repo.h"
#include "pkg/context/context.h"

namespace qv::aggr {

// Every live current binding of `plan`. A change carries no bandwidth for a bandwidth plan's
// binding: it is given as a custom limit, so its nodes keep what was bought (or its lower custom
// limit).
std::vector<eventbus::PlanBinding> CurrentPlanBindings(const Context& ctx, repo::SitePlanRepo& site_plans,
                                                  snowflake::SFID plan);

// Inside the transaction that changes `plan`'s limits: a journal note per site of its current
// bindings, held for the limit event's sends (site, note). A note the event does not finish is
// left to the repair pass, which sends the site in full with the stored limits, so the nodes get
// the new limits also when the process dies before the event reached them.
std::vector<std::pair<snowflake::SFID, int64_t>> NotePlanLimitChange(const Context& tx, repo::SitePlanRepo& site_plans,
                                                                     data::Outbox& outbox, snowflake::SFID plan);

}  // namespace qv::aggr
