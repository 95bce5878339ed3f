#pragma once
// The plan catalogue store ("t_plan"). Every plan it returns carries its decoded details.
// Database failures throw ErrorData; every operation joins the Context's transaction.
#include <memory>
#include <optional>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/entity/plan.h"
#include "internal/model/cmd/plan.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::repo {

class PlanRepo {
 public:
  virtual ~PlanRepo() = default;
  // Checks the command; refuses a second live plan of the same region and kind, or of the same
  // name; inserts under a new id.
  virtual entity::Plan Add(const Context& ctx, cmd::PlanAddCmd c) = 0;
  // Soft delete of the live plans; an empty list: "未指定删除项".
  virtual void Delete(const Context& ctx, const std::vector<snowflake::SFID>& ids) = 0;
  // Deleted plans too; each non-zero value narrows; the first by id.
  virtual std::optional<entity::Plan> Get(const Context& ctx, const cmd::PlanGetCmd& c) = 0;
  virtual bool IsExisted(const Context& ctx, const cmd::PlanIsExistedCmd& c) = 0;
  // Keyword as a name prefix, region (ignored for type 3), type; Limit 0 returns every row; the
  // sort names a column of the table (ErrorSortIllegal otherwise). Plans whose details do not
  // decode are left out but counted.
  virtual ListResult<entity::Plan> Query(const Context& ctx, cmd::PlanQueryCmd c) = 0;
  // The region's live plans and those without region, by type; region 0: "未指定区域".
  virtual ListResult<entity::Plan> QueryPlanByRegion(const Context& ctx, snowflake::SFID region_id) = 0;
  // Writes the given (non-empty, non-zero) fields of the live row; the type never changes.
  virtual void Update(const Context& ctx, cmd::PlanUpdateCmd c) = 0;
};

std::unique_ptr<PlanRepo> NewPlanRepo(data::Data& data, const Clock& clock);

}  // namespace qv::repo
