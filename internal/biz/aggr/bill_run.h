#pragma once
// The hourly billing run: flow binds are charged for their window's traffic, expired bandwidth
// binds are renewed or replaced, free binds cost nothing; a site that cannot pay goes down the
// ladder (bandwidth bind, flow plan, free plan, suspension). Each site is billed in one
// transaction that also stamps its binds, so a window is never charged twice, even across a crash.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/biz/aggr/bill.h"
#include "internal/biz/aggr/cost_access_record.h"
#include "internal/biz/aggr/news.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/model/entity/plan.h"
#include "internal/model/entity/site.h"
#include "internal/model/entity/site_plan.h"
#include "internal/model/cmd/site_plan.h"
#include "internal/data/db/data.h"
#include "internal/repo/dns_record_repo.h"
#include "internal/repo/plan_repo.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/user_repo.h"
#include "pkg/clock/clock.h"

namespace qv::aggr {

using snowflake::SFID;

// Bytes served for one host name of a site in a window.
struct FlowSubdomain {
  std::string rawSite;
  int64_t bytes = 0;
};

// The analytics service's traffic totals as the run needs them.
class FlowSource {
 public:
  virtual ~FlowSource() = default;
  virtual std::vector<FlowSubdomain> BillFlowTotal(const Context& ctx, int64_t start, int64_t end, SFID user_id,
                                                   SFID site_id) = 0;
};

// What the run and the repayment need of the plan binding engine; each call joins the Context's
// transaction.
class BillPlanSwitch {
 public:
  virtual ~BillPlanSwitch() = default;
  // Buys the bandwidth again at full price (no partial payment); the new current bind's id.
  virtual SFID BuyTheBandwidth(const Context& ctx, const entity::Site& site, const entity::Plan& plan,
                               const cmd::SitePlanUpdateBindCmd& c) = 0;
  virtual void UpdateBind(const Context& ctx, bool ignore_overdue, const cmd::SitePlanUpdateBindCmd& c) = 0;
  // Gives a hung-up site its earlier bind back; nothing hung up is no failure.
  virtual void RecoverHangUp(const Context& ctx, const entity::Site& site) = 0;
};

struct Amount {
  int64_t PayableAmount = 0;
  int64_t ActualAmount = 0;
  int64_t OverdueAmount = 0;
  void Add(const Amount& o) {
    PayableAmount += o.PayableAmount;
    ActualAmount += o.ActualAmount;
    OverdueAmount += o.OverdueAmount;
  }
  bool IsEnough() const { return PayableAmount == ActualAmount; }
};

// Everything a run or a repayment uses; all outlive the factories.
struct BillDeps {
  data::TransactionRepo& tx;
  BillFactory& bills;
  SitePlanFactory& site_plans;
  repo::PlanRepo& plans;
  WalletBase& wallet;
  repo::SiteRepo& sites;
  repo::DNSRecordOriginRepo& zone_records;
  repo::UserRepo& users;
  ConstAccessFactory& ledger;
  NewsFactory& news;
  BillPlanSwitch& plan_switch;
  FlowSource& flow;
  // Marks the site suspended and tells its nodes (after the commit of the Context's transaction).
  std::function<void(const Context&, SFID site_id)> suspend_site;
  const Clock& clock;
};

inline constexpr int64_t kDefaultDebugFlowUsed = 1073741824;  // 2^30 bytes
inline constexpr char kBillModeRelease[] = "release";
inline constexpr char kBillModeDebug[] = "debug";

class BillTaskBase;

class BillingTaskFactory {
 public:
  // `mode` is the configured bill_task_mode; anything but "release" or "debug" runs as "debug".
  BillingTaskFactory(BillDeps deps, const std::string& mode);

  std::unique_ptr<BillTaskBase> NewBillTaskBase();
  void UpdateGlobalFlowUsed(int64_t flow_used) { debug_flow_used_.store(flow_used); }
  const std::string& Mode() const { return mode_; }
  // Longest wait for the analytics service per site.
  std::chrono::milliseconds flow_timeout{std::chrono::seconds(30)};

 private:
  friend class BillTaskBase;
  BillDeps d_;
  std::string mode_;
  std::atomic<int64_t> debug_flow_used_{0};
  std::mutex running_;  // one run at a time
};

// A copy of one bind and its window.
struct WorkingSitePlan {
  entity::SitePlan bind;
  int64_t TimeStart = 0;
  int64_t TimeEnd = 0;
};

class BillTaskBase {
 public:
  BillTaskBase(BillingTaskFactory& f, int64_t now, int64_t debug_flow_used);

  // One full run; throws only when the site list cannot be read. A run asked for while another
  // runs does nothing.
  void Begin(const Context& ctx);

  // The windows of a site's active binds, newest first.
  void FixSitePlansTime(std::vector<WorkingSitePlan>& binds) const;
  int64_t Now() const { return now_; }

 private:
  struct FlowInput;
  void BeginLocked(const Context& ctx);
  Amount billEachSite(const Context& ctx, const entity::Site& site, const std::string& user_name);
  Amount billPlanFree(const entity::Site& site, WorkingSitePlan& w);
  Amount billPlanBandwidth(const Context& ctx, const entity::Site& site, WorkingSitePlan& w);
  Amount tryToRenewOrSwitchPlan(const Context& ctx, const entity::Site& site, WorkingSitePlan& w);
  void tryToSwitchAvailable(const Context& ctx, const entity::Site& site, WorkingSitePlan& w);
  void tryToSwitchFlow(const Context& ctx, const entity::Site& site, WorkingSitePlan& w);
  void tryToSwitchBandwidth(const Context& ctx, const entity::Site& site, WorkingSitePlan& w);
  void tryToSwitchFreeOrHangUpPlan(const Context& ctx, const entity::Site& site, WorkingSitePlan& w);
  // Reads done before the site's transaction: plan, names and traffic.
  void prepareFlow(const Context& ctx, const entity::Site& site, const WorkingSitePlan& w, FlowInput& in);
  Amount billPlanFlow(const Context& ctx, const entity::Site& site, const std::string& user_name, WorkingSitePlan& w,
                      const FlowInput& in);
  bool release() const { return mode_ == kBillModeRelease; }

  BillingTaskFactory& f_;
  BillDeps& d_;
  int64_t now_;
  std::string mode_;
  int64_t debug_flow_used_;
};

// Start of the local hour containing `unix_sec`.
int64_t LocalHourStart(int64_t unix_sec);

}  // namespace qv::aggr
