/*
 * Carries one t_site_plan row, and its initializers repeat the column defaults, so a fresh record
 * is current, not renewing and not abandoned.
 */
#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A binding of a site to a plan; rows stay as the site's history.
struct SitePlan {
  int64_t ID = 0;
  int64_t SiteID = 0;
  int64_t PlanID = 0;
  int32_t PlanType = 0;
  int64_t BillID = 0;
  // The column accepts NULL and has no default; an untouched record holds an empty string, which
  // is not a valid JSON document to parse.
  std::string PlanSnapshotJSON;
  int32_t IsCurrent = 1;
  // -1 is off and 1 is on, so test for == 1 rather than for nonzero.
  int32_t IsRenew = -1;
  int32_t IsAbandoned = 0;
  int64_t NumDays = 0;
  int64_t Bandwidth = 0;
  int64_t NumPlans = 0;
  int64_t ExpireAt = 0;
  int32_t Status = 0;
  int64_t LastBillingAt = 0;
  int32_t EnableCustomBandwidthLimit = -1;
  int64_t CustomBandwidthLimit = 0;
  // 1 is the user, 2 an administrator and 3 the system; this is a kind of actor, not an account
  // id.
  int64_t OperatedBy = 1;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(SitePlan, (),
                      (ID, SiteID, PlanID, PlanType, BillID, PlanSnapshotJSON, IsCurrent, IsRenew,
                       IsAbandoned, NumDays, Bandwidth, NumPlans, ExpireAt, Status, LastBillingAt,
                       EnableCustomBandwidthLimit, CustomBandwidthLimit, OperatedBy, CreatedAt, UpdatedAt,
                       DeletedAt))

}  // namespace qv::pobj
