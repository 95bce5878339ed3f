/*
 * Holds the row types of three billing tables, a monthly statement and the flow and bandwidth
 * lines, as plain data with no behaviour. Each type pairs its members with a column list from
 * Table(), and its Boost.Describe list lets generic code walk the members in order. That walk
 * matches member to column by position, so declaration, describe list and table columns have to
 * change together.
 */
#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// The monthly statement of a customer; Date is the month key. Amounts in cents.
struct BillDetails {
  int64_t ID = 0;
  int64_t Date = 0;
  int64_t UserID = 0;
  // The record test compares this initial value with the column's SQL default, so the two have to
  // change together: the literal 'unknown' in quotes there, the bare word here.
  std::string UserName = "unknown";
  int64_t ConsumeAmount = 0;
  int64_t HasPaidAmount = 0;
  int64_t OverdueAmount = 0;
  int32_t Status = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
// Only members listed here are visible to reflection. A field left out shifts the following ones
// against their columns, which the record test reports as name mismatches.
BOOST_DESCRIBE_STRUCT(BillDetails, (),
                      (ID, Date, UserID, UserName, ConsumeAmount, HasPaidAmount, OverdueAmount, Status,
                       CreatedAt, UpdatedAt, DeletedAt))

// A flow bill line: one subdomain in one billing window of a flow plan.
struct BillDetailsFlow {
  int64_t ID = 0;
  int64_t SpID = 0;
  int64_t CaID = 0;
  int64_t Date = 0;
  int64_t UserID = 0;
  std::string UserName = "unknown";
  int64_t RegionID = 0;
  int64_t SiteID = 0;
  std::string SiteDomain;
  int64_t PlanID = 0;
  std::string PlanSnapshotJSON;
  int32_t EventType = 0;
  int64_t ConsumeFrom = 0;
  int64_t ConsumeTo = 0;
  std::string Subdomain;
  // A fresh record must equal the column default, here the quoted literal 'A'.
  std::string DnsType = "A";
  int64_t Used = 0;
  int64_t PayableAmount = 0;
  int64_t DeductedAmount = 0;
  int64_t OverdueAmount = 0;
  int32_t Status = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(BillDetailsFlow, (),
                      (ID, SpID, CaID, Date, UserID, UserName, RegionID, SiteID, SiteDomain, PlanID,
                       PlanSnapshotJSON, EventType, ConsumeFrom, ConsumeTo, Subdomain, DnsType, Used,
                       PayableAmount, DeductedAmount, OverdueAmount, Status, CreatedAt, UpdatedAt, DeletedAt))

// A bandwidth bill line: one purchase or renewal of a bandwidth plan.
struct BillDetailsBandwidth {
  int64_t ID = 0;
  int64_t CaID = 0;
  int64_t Date = 0;
  int64_t UserID = 0;
  std::string UserName = "unknown";
  int64_t RegionID = 0;
  int64_t SiteID = 0;
  std::string SiteDomain;
  int64_t PlanID = 0;
  std::string PlanSnapshotJSON;
  int32_t EventType = 0;
  int64_t Bandwidth = 0;
  int64_t NumDays = 0;
  int64_t OriginAmount = 0;
  int64_t DiscountAmount = 0;
  int64_t DiscountRate = 0;
  int64_t PayableAmount = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(BillDetailsBandwidth, (),
                      (ID, CaID, Date, UserID, UserName, RegionID, SiteID, SiteDomain, PlanID,
                       PlanSnapshotJSON, EventType, Bandwidth, NumDays, OriginAmount, DiscountAmount,
                       DiscountRate, PayableAmount, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
