#pragma once
// The plan aggregate: the catalogue's rules over the plan store (currency set, live region,
// plans in use kept, limit changes announced) and its factory.
#include <memory>
#include <optional>

#include "internal/data/db/data.h"
#include "internal/data/db/outbox.h"
#include "internal/model/entity/plan.h"
#include "internal/model/cmd/plan.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/repo/plan_repo.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_plan_repo.h"

namespace qv::aggr {

class PlanBase {
 public:
  PlanBase(data::TransactionRepo& data, data::Outbox& outbox, repo::PlanRepo& plans, repo::SitePlanRepo& site_plans,
           repo::RegionRepo& regions, eventbus::EventBus& bus)
      : data_(data), outbox_(outbox), plans_(plans), site_plans_(site_plans), regions_(regions), bus_(bus) {}

  // "未设置计价货币，禁止添加套餐" while no currency is set; a plan of a region needs a live region.
  entity::Plan Add(const Context& ctx, const cmd::PlanAddCmd& c);
  // Writes the given fields and returns the plan as read afterwards; publishes "planLimitChanged"
  // when a free plan's cap or a non-zero limit changed, its sites' journal notes committed with
  // the change.
  entity::Plan Update(const Context& ctx, const cmd::PlanUpdateCmd& c);
  std::optional<entity::Plan> Get(const Context& ctx, const cmd::PlanGetCmd& c) { return plans_.Get(ctx, c); }
  repo::ListResult<entity::Plan> Query(const Context& ctx, const cmd::PlanQueryCmd& c) { return plans_.Query(ctx, c); }
  // The region's plans with the plans of every region; region 0 means the default region.
  repo::ListResult<entity::Plan> QueryByRegion(const Context& ctx, snowflake::SFID region_id);
  // "套餐正在使用，无法删除" while an active or hung-up binding uses the plan.
  void DeleteByID(const Context& ctx, snowflake::SFID id);

 private:
  data::TransactionRepo& data_;
  data::Outbox& outbox_;
  repo::PlanRepo& plans_;
  repo::SitePlanRepo& site_plans_;
  repo::RegionRepo& regions_;
  eventbus::EventBus& bus_;
};

// The limit event an update between `old_plan` and `new_plan` calls for, if any.
std::optional<cmd::PlanLimit> LimitChange(const entity::Plan& old_plan, const entity::Plan& new_plan);

class PlanFactory {
 public:
  PlanFactory(data::TransactionRepo& data, data::Outbox& outbox, repo::PlanRepo& plans, repo::SitePlanRepo& site_plans,
              repo::RegionRepo& regions, eventbus::EventBus& bus)
      : data_(data), outbox_(outbox), plans_(plans), site_plans_(site_plans), regions_(regions), bus_(bus) {}

  std::unique_ptr<PlanBase> NewPlanBase() const {
    return std::make_unique<PlanBase>(data_, outbox_, plans_, site_plans_, regions_, bus_);
  }
  repo::PlanRepo& Repo() const { return plans_; }

 private:
  data::TransactionRepo& data_;
  data::Outbox& outbox_;
  repo::PlanRepo& plans_;
  repo::SitePlanRepo& site_plans_;
  repo::RegionRepo& regions_;
  eventbus::EventBus& bus_;
};

}  // namespace qv::aggr
