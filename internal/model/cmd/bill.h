/*
 * Declares the data passed to and from the bill store: add and update commands, query commands
 * with filters, and result rows. Every number starts at 0, so a field left unset can be recognised
 * by the checks that treat 0 as missing. The Validate of a query command has to run before the
 * query is used, because it fills in sorting and rounds dates to the month keys made by
 * BillMonthKey.
 */
#pragma once
// Commands and results of the bill store; month keys and local time texts of money rows.
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"

namespace qv::cmd {

using snowflake::SFID;

// The status check of the queries accepts exactly these three values. A Status left at its default
// 0 equals BillSettled.
enum BillStatus : int32_t { BillHasSettlement = -1, BillSettled = 0, BillNotSettlement = 1 };
// Values start at 1, so an EventType left at 0 matches none of them.
enum BillEventType : int32_t { BillEventTypeNewBuy = 1, BillEventTypeRenew = 2, BillEvertTypeDeduct = 3 };

// 00:00:00 on the first day of the month of `unix_sec`, in the process's local zone.
int64_t BillMonthKey(int64_t unix_sec);
// "YYYY-MM-DD hh:mm:ss" in the process's local zone.
std::string LocalDateTime(int64_t unix_sec);

// One entry of BillAddFlowDetailCmd::SubdomainDetails; the Validate there does not look into the
// entries.
struct SubdomainFlowDetail {
  std::string Subdomain;
  std::string DnsType;
  int64_t Used = 0;
  int64_t PayableAmount = 0;
  int64_t DeductedAmount = 0;
  int64_t OverdueAmount = 0;
};

// Validate needs SpID, PlanID, RegionID and both the ID and the text of user and site. CaID, Date
// and EventType are not tested.
struct BillAddFlowDetailCmd {
  int64_t Date = 0;
  SFID CaID = 0;
  SFID SpID = 0;
  SFID UserID = 0;
  std::string UserName;
  SFID RegionID = 0;
  SFID SiteID = 0;
  std::string SiteDomain;
  SFID PlanID = 0;
  std::string PlanSnapshotJSON;
  int32_t EventType = 0;
  int64_t ConsumeFrom = 0;
  int64_t ConsumeTo = 0;
  std::vector<SubdomainFlowDetail> SubdomainDetails;
  void Validate() const;
};

// Here CaID is required, while PlanID, the day count and the amounts pass unchecked, zero
// included.
struct BillAddBandwidthDetailCmd {
  int64_t Date = 0;
  SFID CaID = 0;
  SFID UserID = 0;
  std::string UserName;
  SFID RegionID = 0;
  SFID SiteID = 0;
  std::string SiteDomain;
  SFID PlanID = 0;
  std::string PlanSnapshotJSON;
  int32_t EventType = 0;
  int64_t Bandwidth = 0;
  int64_t NumDays = 0;
  int64_t OriginAmount = 0;
  int64_t DiscountAmount = 0;
  int64_t PayableAmount = 0;
  int64_t DiscountRate = 0;
  void Validate() const;
};

// Amounts to add to the monthly row.
struct BillUpdateBillDetailsCmd {
  // Taken as given, since this command has no Validate that would round it to a month key.
  int64_t Date = 0;
  SFID UserID = 0;
  std::string UserName;
  int64_t ConsumeAmount = 0;
  int64_t HasPaidAmount = 0;
  int64_t OverdueAmount = 0;
};

struct BillClearOverdueFlowDetailsCmd {
  SFID ID = 0;
  int64_t DeductedAmount = 0;
};

struct BillQuerySummaryDetailCmd {
  paging::QueryBase QueryBase;
  // After Validate each bound is 0 or the first of a month, so two days of one month give the same
  // value.
  int64_t DateFrom = 0;
  int64_t DateTo = 0;
  void Validate();
};
struct BillQueryMonthDetailsCmd {
  paging::QueryBase QueryBase;
  int64_t DateFrom = 0;
  int64_t DateTo = 0;
  SFID UserID = 0;
  int32_t Status = 0;
  void Validate();
};
struct BillQueryFlowDetailsCmd {
  paging::QueryBase QueryBase;
  // Validate sets the month of `now` when this is 0, then clears it if ConsumeFrom or ConsumeTo is
  // given. Afterwards 0 means that the period applies instead.
  int64_t Date = 0;
  SFID SiteID = 0;
  SFID UserID = 0;
  SFID RegionID = 0;
  int32_t Status = 0;
  int64_t ConsumeFrom = 0;
  int64_t ConsumeTo = 0;
  // `now` is in Unix seconds and comes from the caller, so the result does not depend on a clock
  // read inside.
  void Validate(int64_t now);
};
struct BillQueryBandwidthDetailsCmd {
  paging::QueryBase QueryBase;
  int64_t Date = 0;
  SFID SiteID = 0;
  SFID RegionID = 0;
  SFID UserID = 0;
  // A non-zero value here or in CreateTo makes Validate drop Date.
  int64_t CreateFrom = 0;
  int64_t CreateTo = 0;
  void Validate(int64_t now);
};
struct BillQuerySubDomainDetailsCmd {
  paging::QueryBase QueryBase;
  // Stays 0 when not given, unlike in the flow and bandwidth queries, which fall back to the
  // current month.
  int64_t Date = 0;
  SFID UserID = 0;
  SFID RegionID = 0;
  SFID SiteID = 0;
  int64_t ConsumeFrom = 0;
  int64_t ConsumeTo = 0;
  std::string Subdomain;
  // Must be a BillStatus value, or Validate throws.
  int32_t Status = 0;
  void Validate();
};

// This and the structs below are plain results without checks.
struct BillSummaryRes {
  int64_t Date = 0;
  int64_t ConsumeAmount = 0;
  int64_t HasPaidAmount = 0;
  int64_t OverdueAmount = 0;
  int64_t NumOverdue = 0;
};
struct BillMonthDetailRes {
  SFID ID = 0;
  int64_t Date = 0;
  std::string UserName;
  SFID UserID = 0;
  int64_t ConsumeAmount = 0;
  int64_t HasPayedAmount = 0;
  int64_t OverdueAmount = 0;
  int32_t Status = 0;
};
struct BillFlowDetailsRes {
  int64_t Date = 0;
  SFID SiteID = 0;
  SFID UserID = 0;
  std::string UserName;
  SFID PlanID = 0;
  std::string PlanName;
  int64_t ConsumeFrom = 0;
  int64_t ConsumeTo = 0;
  std::string SiteName;
  int64_t Used = 0;
  int64_t PayableAmount = 0;
  int64_t DeductedAmount = 0;
  int64_t OverdueAmount = 0;
  int32_t Status = 0;
  int64_t NumOverdue = 0;
};
struct BillBandwidthDetailsRes {
  SFID ID = 0;
  int64_t Date = 0;
  SFID UserID = 0;
  std::string UserName;
  SFID RegionID = 0;
  SFID SiteID = 0;
  std::string SiteName;
  std::string SiteDomain;
  SFID PlanID = 0;
  std::string PlanName;
  std::string PlanSnapshotJSON;
  int32_t EventType = 0;
  int64_t Bandwidth = 0;
  int64_t NumDays = 0;
  int64_t OriginAmount = 0;
  int64_t DiscountAmount = 0;
  int64_t DiscountRate = 0;
  int64_t PayableAmount = 0;
  int64_t CreatedAt = 0;
};
struct BillTotalAmount {
  int64_t TotalConsume = 0;
  int64_t TotalHasPay = 0;
  int64_t TotalOverdue = 0;
};

}  // namespace qv::cmd
