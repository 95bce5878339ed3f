#pragma once
// The plan binding engine: the one place where a plan is bound to a site and where a purchase
// moves money (deduction, ledger row, notice, bill row and binding row in one transaction; a
// refund of the unused part credits the wallet). A fresh engine serves each operation and keeps
// nothing between calls; every transaction joins the Context's one.
//
// A changing transaction locks the site's row first, so two plan changes of one site run one
// after the other and a site never has two current bindings. Limit pushes to the nodes go out
// after the money transaction commits.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/entity/plan.h"
#include "internal/model/entity/site.h"
#include "internal/model/entity/site_plan.h"
#include "internal/model/cmd/site.h"
#include "internal/model/cmd/site_plan.h"
#include "internal/biz/req/plan.h"
#include "internal/biz/res/site_plan.h"
#include "internal/data/db/data.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/user_repo.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::aggr {

class SitePlanFactory;
class SitePlanBase;
class SitePlanBinder;
class PlanFactory;
class PlanBase;
class WalletBase;
class BillFactory;
class BillBase;
class ConstAccessFactory;
class CostAccessRecordBase;
class NewsFactory;
class NewsBase;
class SitePlanSites;

// How a bandwidth request compares with an existing binding of the same plan.
enum class bandwidthOperateType : int { wrong = 0, noChanges = 1, upgrade = 2, degrade = 4 };

struct bandwidthOperator {
  entity::SitePlan originBind;
  entity::Plan newPlan;
  int64_t numDays = 0;
  int64_t bandwidth = 0;

  // wrong for a non-bandwidth plan or a binding of another plan; then bandwidth decides (more:
  // upgrade, less: degrade), at equal bandwidth the period does.
  bandwidthOperateType GetOperatorType() const;
};

// Everything the engine reaches; all outlive the factory.
struct SitePlanBindDeps {
  data::TransactionRepo& transaction;
  const SitePlanFactory& site_plans;
  const PlanFactory& plans;
  repo::UserRepo& users;
  WalletBase& wallet;
  BillFactory& bills;
  ConstAccessFactory& ledger;
  NewsFactory& news;
  repo::RegionRepo& regions;
  const Clock& clock;
};

class SitePlanBindEngine;

class SitePlanBindFactory {
 public:
  // `sites`: the site aggregate the engines act on (a limit push, a recovery).
  SitePlanBindFactory(SitePlanBindDeps deps, SitePlanSites& sites, repo::SiteRepo& site_repo)
      : d_(deps), sites_(sites), site_repo_(site_repo) {}

  // A fresh engine on every call.
  std::unique_ptr<SitePlanBindEngine> NewSitePlanBindEngine() const;

 private:
  friend class SitePlanBindEngine;
  SitePlanBindDeps d_;
  SitePlanSites& sites_;
  repo::SiteRepo& site_repo_;
};

// The plan snapshot written on binding and bill rows: the plan's fields in order and its details.
std::string PlanSnapshotJSON(const entity::Plan& plan);
// The limits the site's nodes get for its current binding; none for an unknown plan type. With
// the custom switch on the custom limit; otherwise a bandwidth binding's bandwidth, a free plan's
// cap, and 0 (no cap) for a flow plan.
std::optional<cmd::NoticeNodePlanChangedCmd> NodeLimitsOf(const res::SitePlanBindInfoWithPlan& info);

class SitePlanBindEngine {
 public:
  explicit SitePlanBindEngine(const SitePlanBindFactory& f);
  ~SitePlanBindEngine();
  SitePlanBindEngine(const SitePlanBindEngine&) = delete;
  SitePlanBindEngine& operator=(const SitePlanBindEngine&) = delete;

  // ---- writing

  // The first binding of a site (sends nothing to the nodes).
  void NewBind(const Context& ctx, cmd::SitePlanBindCmd c);
  // A change of plan (or region), then the limit push.
  void UpdateBind(const Context& ctx, bool ignoreOverdue, const cmd::SitePlanUpdateBindCmd& c);
  // A purchase of `plan` for the site, paid in full from the owner's wallet (renewals of the
  // billing run too). Returns the new binding's id.
  snowflake::SFID buyTheBandwidth(const Context& ctx, const entity::Site& site, const entity::Plan& plan,
                                  const cmd::SitePlanUpdateBindCmd& c);
  // Brings the site back to its oldest hung-up binding after arrears were repaid.
  void RecoverHangUp(const Context& ctx, const entity::Site& site);
  // Sends the current binding's limits to the site's nodes (after the commit of the Context's
  // transaction when one is open).
  void NoticeNodeLimit(const Context& ctx, snowflake::SFID site_id);
  void UpdateCustom(const Context& ctx, snowflake::SFID bind_id, int64_t is_renew, int64_t enable_custom_limit,
                    int64_t custom_limit);
  // The refundable cents of a binding: 0 once expired.
  int64_t computeBackAmount(const Context& ctx, const entity::SitePlan& bind);
  // Refunds the unused part and abandons the binding (nothing when the refund is 0).
  void reducedAndReFund(const Context& ctx, const entity::Site& site, const entity::SitePlan& bind);

  // ---- reading

  res::SitePlanPreComputeRes PreComputeAmount(const Context& ctx, cmd::SitePlanPreComputeCmd c);
  std::vector<res::AvailablePlan> QueryAvailable(const Context& ctx, const req::PlanQueryAvailable& q);
  res::AvailablePlan GetCurrent(const Context& ctx, snowflake::SFID site_id);
  res::BandwidthPlanWithDeduct GetBandwidthWithDeductInCurrentRegion(const Context& ctx, snowflake::SFID site_id);
  int64_t GetUserBalanceBySite(const Context& ctx, snowflake::SFID site_id);
  res::GetCurrentPlanAttachBandwidthWithDeduct GetCurrentPlanAttachBandwidthWithDeduct(const Context& ctx,
                                                                                      snowflake::SFID site_id);

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

}  // namespace qv::aggr
