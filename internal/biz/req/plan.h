#pragma once
// Requests of the plan routes as the use case takes them.
#include "common/snowflake/snowflake.h"
#include "internal/model/cmd/plan.h"

namespace qv::req {

struct PlanAddReq {
  cmd::PlanAddCmd PlanAddCmd;
  // The catalogue's check, on a copy: the use case receives the command as converted.
  void Validate() const {
    cmd::PlanAddCmd copy = PlanAddCmd;
    copy.Validate();
  }
};

struct PlanUpdateReq {
  cmd::PlanUpdateCmd PlanUpdateCmd;
  void Validate() const {
    cmd::PlanUpdateCmd copy = PlanUpdateCmd;
    copy.Validate();
  }
};

struct PlanGetReq {
  cmd::PlanGetCmd PlanGetCmd;
  void Validate() const {}
};

struct PlanQueryReq {
  cmd::PlanQueryCmd PlanQueryCmd;
  // Type 0 to 3 ("不支持的套餐类型"), then the order (ErrorOrderIllegal); fills the defaults.
  void Validate() { PlanQueryCmd.Validate(); }
};

// The available-plans request of the site-plan routes.
struct PlanQueryAvailable {
  snowflake::SFID SiteID = 0;
  snowflake::SFID RegionID = 0;
  void Validate() const {}
};

}  // namespace qv::req
