#pragma once
// Commands of the plan catalogue with their checks, and the records of a price computation.
#include <cstdint>
#include <string>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"
#include "internal/model/entity/plan_constant.h"
#include "internal/model/entity/plan_details.h"
#include "internal/data/eventbus/eventbus.h"

namespace qv::cmd {

struct PlanAddCmd {
  std::string Name;
  int64_t Type = 0;
  snowflake::SFID RegionID = 0;
  std::string DetailsJSON;
  entity::PlanDetails Details;
  int64_t LimitFileSize = 0;
  int64_t LimitCacheTTL = 0;

  // Trims the name, checks and normalises the details of the kind (a free plan loses its region),
  // fills DetailsJSON, refuses negative limits.
  void Validate();
  bool IsFreePlan() const { return Type == constant::PlanFree; }
};

struct PlanUpdateCmd {
  snowflake::SFID ID = 0;
  std::string Name;
  snowflake::SFID RegionID = 0;
  std::string DetailsJSON;
  entity::PlanDetails Details;
  int64_t LimitFileSize = 0;
  int64_t LimitCacheTTL = 0;
  int64_t Type = 0;  // the stored kind, set by the caller

  // Details, when given, must be of kind Type; they are normalised into DetailsJSON.
  void Validate();
};

struct PlanGetCmd {
  snowflake::SFID ID = 0;
  snowflake::SFID RegionID = 0;
  int64_t Type = 0;

  void Validate() const {}
};

struct PlanQueryCmd {
  std::string Keyword;
  snowflake::SFID RegionID = 0;
  int64_t Type = 0;
  paging::QueryBase QueryBase;

  // Type 0 to 3; Sort defaults to "created_at", Order to "desc" (else exactly "asc" or "desc").
  void Validate();
};

struct PlanIsExistedCmd {
  snowflake::SFID ID = 0;
  snowflake::SFID RegionID = 0;
  int64_t Type = 0;
  std::string Name;
  snowflake::SFID ExceptID = 0;

  // At least one of ID, Type 3, RegionID, Name.
  void Validate() const;
};

// The payload of the topic "planLimitChanged".
using PlanLimit = eventbus::PlanLimit;

// What a price is computed for: traffic in bytes (StandardUsedFlow selects the tier, UsedFlow is
// priced) or a bandwidth purchase (NumDays seconds of Bandwidth kbps).
struct GetShouldPayCmd {
  int64_t StandardUsedFlow = 0;
  int64_t UsedFlow = 0;
  int64_t NumDays = 0;
  int64_t Bandwidth = 0;
};

// Amounts in cents.
struct ShouldPayInfo {
  int64_t NumPlans = 0;
  int64_t OriginAmount = 0;
  int64_t PayableAmount = 0;
  int64_t DiscountAmount = 0;
  int64_t DiscountRate = 0;
  bool operator==(const ShouldPayInfo&) const = default;
};

}  // namespace qv::cmd
