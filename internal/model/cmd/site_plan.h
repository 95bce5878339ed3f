#pragma once
// Commands of the site-plan store and of the binding engine, with their checks. A field of 0 is
// "not given"; see each Validate for the values that write 0.
#include <cstdint>
#include <string>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"
#include "internal/model/entity/plan_constant.h"

namespace qv::cmd {

struct SitePlanAddCmd {
  snowflake::SFID SiteID = 0;
  snowflake::SFID PlanID = 0;
  snowflake::SFID BillID = 0;
  int64_t PlanType = 0;
  std::string PlanSnapshotJSON;
  constant::SitePlanCurrentFlags IsCurrent = 0;
  constant::SitePlanRenewFlags IsRenew = 0;
  int64_t NumDays = 0;
  int64_t Bandwidth = 0;
  int64_t NumPlans = 0;
  int64_t ExpiredAt = 0;
  constant::SitePlanStatus Status = 0;
  constant::SitePlanCustomBandwidthLimitFlags EnableCustomBandwidthLimit = 0;
  int64_t CustomBandwidthLimit = 0;
  constant::SitePlanOperatedBy OperatedBy = 0;

  // Flow and free bindings lose their bandwidth fields and renew flag; IsCurrent and Status
  // become 1 whatever was given.
  void Validate();
};

struct SitePlanUpdateCmd {
  snowflake::SFID ID = 0;
  constant::SitePlanCurrentFlags IsCurrent = 0;
  constant::SitePlanRenewFlags IsRenew = 0;
  int64_t NumDays = 0;
  int64_t Bandwidth = 0;
  int64_t NumPlans = 0;
  constant::SitePlanStatus Status = 0;
  constant::SitePlanCustomBandwidthLimitFlags EnableCustomBandwidthLimit = 0;
  int64_t CustomBandwidthLimit = 0;  // negative writes 0
  int64_t LastBillingAt = 0;         // negative writes 0
  bool ResetCreatedAt = false;
  constant::SitePlanAbandonedFlags IsAbandoned = 0;  // -1 writes 0

  void Validate() const;
};

struct SitePlanQueryCmd {
  snowflake::SFID SiteID = 0;
  snowflake::SFID PlanID = 0;
  constant::SitePlanStatus Status = 0;
  constant::SitePlanCurrentFlags IsCurrent = 0;
  paging::QueryBase QueryBase;

  void Validate();
};

// The renew flag and custom limit a binding takes when it becomes current again.
struct SitePlanCustomParam {
  constant::SitePlanRenewFlags IsRenew = 0;
  constant::SitePlanCustomBandwidthLimitFlags EnableCustomBandwidthLimit = 0;
  int64_t CustomBandwidthLimit = 0;
};

// A request to bind a plan (the binding engine's input).
struct SitePlanBindCmd {
  snowflake::SFID SpID = 0;
  snowflake::SFID SiteID = 0;
  snowflake::SFID PlanID = 0;
  int64_t NumDays = 0;
  int64_t Bandwidth = 0;
  constant::SitePlanRenewFlags IsRenew = 0;
  constant::SitePlanCustomBandwidthLimitFlags EnableCustomBandwidthLimit = 0;
  int64_t CustomBandwidthLimit = 0;
  constant::SitePlanOperatedBy OperatedBy = 0;
  snowflake::SFID OperatorID = 0;

  void Validate();
};

// A site's plan or region change.
struct SitePlanUpdateBindCmd {
  snowflake::SFID SiteID = 0;
  snowflake::SFID RegionID = 0;
  snowflake::SFID PlanID = 0;
  int64_t NumDays = 0;
  int64_t Bandwidth = 0;
  constant::SitePlanRenewFlags IsRenew = 0;
  constant::SitePlanCustomBandwidthLimitFlags EnableCustomBandwidthLimit = 0;
  int64_t CustomBandwidthLimit = 0;
  constant::SitePlanOperatedBy OperatedBy = 0;

  void Validate() const;
  bool IsByUser() const { return OperatedBy == constant::SitePlanOperatedByUser; }
  bool IsByAdmin() const { return OperatedBy == constant::SitePlanOperatedByAdmin; }
  bool IsBySystem() const { return OperatedBy == constant::SitePlanOperatedBySystem; }
  bool IsRenewed() const { return IsRenew == constant::SitePlanIsRenew; }
};

// The price preview of a bind.
struct SitePlanPreComputeCmd {
  snowflake::SFID SpID = 0;
  snowflake::SFID SiteID = 0;
  snowflake::SFID RegionID = 0;
  snowflake::SFID PlanID = 0;
  int64_t NumDays = 0;
  int64_t Bandwidth = 0;
  constant::SitePlanOperatedBy OperatedBy = 0;
  snowflake::SFID OperatorID = 0;

  void Validate() const;
};

// A change of a binding's renew flag and custom limit.
struct SitePlanUpdateCustomCmd {
  snowflake::SFID ID = 0;
  cmd::SitePlanCustomParam SitePlanCustomParam;

  void Validate() const;
};

}  // namespace qv::cmd
