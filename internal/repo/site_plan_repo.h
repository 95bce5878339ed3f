#pragma once
// The site-plan store ("t_site_plan"): bindings of sites to plans, never deleted. Reads and updates
// see live rows only; database failures throw ErrorData; every operation joins the Context's
// transaction.
#include <memory>
#include <optional>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/entity/site_plan.h"
#include "internal/model/cmd/site_plan.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::repo {

class SitePlanRepo {
 public:
  virtual ~SitePlanRepo() = default;
  // Checks the command, then in one transaction takes the current flag from the site's bindings
  // and inserts the new current, active binding. Returns its id.
  virtual snowflake::SFID Add(const Context& ctx, cmd::SitePlanAddCmd c) = 0;
  // Id 0: "缺失id".
  virtual std::optional<entity::SitePlan> GetByID(const Context& ctx, snowflake::SFID id) = 0;
  // The site's current binding; site 0: "缺失站点id".
  virtual std::optional<entity::SitePlan> GetCurrent(const Context& ctx, snowflake::SFID site_id) = 0;
  // The newest un-abandoned binding of the site to the plan; plan 0: "数据错误".
  virtual std::optional<entity::SitePlan> GetUnAbandonedBindByPlan(const Context& ctx, snowflake::SFID site_id,
                                                                   snowflake::SFID plan_id) = 0;
  // Newest first; site 0: "未指定站点".
  virtual std::vector<entity::SitePlan> GetUnAbandonedBindsBySiteId(const Context& ctx, snowflake::SFID site_id) = 0;
  // Hung-up, un-abandoned bindings not made by the billing run, oldest first; site 0: "缺失站点id".
  virtual std::vector<entity::SitePlan> GetUnAbandonedHangup(const Context& ctx, snowflake::SFID site_id) = 0;
  // Filters that are not 0; Limit 0 returns every row; the sort names a column of the table
  // (ErrorSortIllegal otherwise).
  virtual ListResult<entity::SitePlan> Query(const Context& ctx, cmd::SitePlanQueryCmd c) = 0;
  // Every site with a binding, ascending.
  virtual std::vector<snowflake::SFID> QueryAllSites(const Context& ctx) = 0;
  // Makes an earlier binding current again as a new row (active, not abandoned, the renew flag
  // and custom limit from `custom` where given, else the earlier binding's); the earlier row is
  // abandoned. ErrorNotExists when the earlier or the current binding is missing.
  virtual void RiseUp(const Context& ctx, snowflake::SFID id, const cmd::SitePlanCustomParam& custom) = 0;
  virtual void SetIsAbandonedById(const Context& ctx, snowflake::SFID id) = 0;
  // Writes the fields that are not 0 (see SitePlanUpdateCmd); no live row is no failure.
  virtual void UpdateByID(const Context& ctx, const cmd::SitePlanUpdateCmd& c) = 0;
};

std::unique_ptr<SitePlanRepo> NewSitePlanRepo(data::Data& data, data::TransactionRepo& transaction, const Clock& clock);

}  // namespace qv::repo
