/*
 * Checks bill commands before they reach the store and turns the dates of the query commands into
 * month keys. Query checks change their command: sort and order get defaults, and dates move to
 * the first of their month. The add checks only test for required values and leave the command as
 * it was.
 */
#include "internal/model/cmd/bill.h"

#include <ctime>

#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/errors/error.h"

namespace qv::cmd {

namespace {

// Sort defaults to "created_at"; Order exactly "asc" or "desc", empty becomes "desc".
void SortAndOrder(paging::QueryBase& q) {
  if (q.Sort.empty()) q.Sort = "created_at";
  if (q.Order.empty()) {
    q.Order = "desc";
  } else if (q.Order != "asc" && q.Order != "desc") {
    throw constant::ErrorOrderIllegal;
  }
}

void CheckStatus(int32_t status) {
  if (status != -1 && status != 0 && status != 1) throw PlainError(constant::plain::StatusParamInvalid);
}

}  // namespace

// Example: 15 March 14:30:05 local time gives 1 March 00:00:00. A key passed in again comes back
// unchanged.
int64_t BillMonthKey(int64_t unix_sec) {
  std::time_t t = static_cast<std::time_t>(unix_sec);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // Lets mktime work out daylight saving for the first of the month; the flag from localtime_r
  // belongs to the original day and could shift the key by an hour.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

std::string LocalDateTime(int64_t unix_sec) {
  std::time_t t = static_cast<std::time_t>(unix_sec);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

void BillAddFlowDetailCmd::Validate() const {
  if (SpID == 0) throw PlainError(constant::plain::SitePlanInfoMissing);
  if (PlanID == 0) throw PlainError(constant::plain::PlanInfoMissing);
  if (UserID == 0 || UserName.empty()) throw PlainError(constant::plain::UserInfoMissing);
  if (RegionID == 0) throw PlainError(constant::plain::RegionInfoMissing);
  if (SiteID == 0 || SiteDomain.empty()) throw PlainError(constant::plain::SiteInfoMissing);
  // A period of zero length passes; only an end before its start throws.
  if (ConsumeTo < ConsumeFrom) throw PlainError(constant::plain::ConsumeTimeFormatInvalid);
}

void BillAddBandwidthDetailCmd::Validate() const {
  if (CaID == 0) throw PlainError(constant::plain::LedgerDetailMissing);
  if (UserID == 0 || UserName.empty()) throw PlainError(constant::plain::UserInfoMissing);
  if (RegionID == 0) throw PlainError(constant::plain::RegionInfoMissing);
  if (SiteID == 0 || SiteDomain.empty()) throw PlainError(constant::plain::SiteInfoMissing);
}

void BillQuerySummaryDetailCmd::Validate() {
  // Zero means no date and must skip the conversion, which would turn it into a real month around
  // 1970.
  if (DateFrom != 0) DateFrom = BillMonthKey(DateFrom);
  if (DateTo != 0) DateTo = BillMonthKey(DateTo);
  SortAndOrder(QueryBase);
}

void BillQueryMonthDetailsCmd::Validate() {
  SortAndOrder(QueryBase);
  if (DateFrom != 0) DateFrom = BillMonthKey(DateFrom);
  if (DateTo != 0) DateTo = BillMonthKey(DateTo);
  CheckStatus(Status);
}

void BillQueryFlowDetailsCmd::Validate(int64_t now) {
  SortAndOrder(QueryBase);
  // Without a date the month of `now` is used.
  Date = BillMonthKey(Date != 0 ? Date : now);
  // An explicit period wins over the month: one non-zero bound is enough to clear Date, even one
  // the caller had set.
  if (ConsumeFrom != 0 || ConsumeTo != 0) Date = 0;
  CheckStatus(Status);
}

void BillQueryBandwidthDetailsCmd::Validate(int64_t now) {
  SortAndOrder(QueryBase);
  Date = BillMonthKey(Date != 0 ? Date : now);
  if (CreateFrom != 0 || CreateTo != 0) Date = 0;
}

void BillQuerySubDomainDetailsCmd::Validate() {
  // No `now` here: a missing date stays 0 and does not become the current month.
  if (Date != 0) Date = BillMonthKey(Date);
  if (ConsumeFrom != 0 || ConsumeTo != 0) Date = 0;
  CheckStatus(Status);
  SortAndOrder(QueryBase);
}

}  // namespace qv::cmd
