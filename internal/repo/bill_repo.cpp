/*
 * Stores and queries billing records in three tables: bandwidth lines, flow lines per subdomain,
 * and one bill per date and user. Flow lines carry a 0/1 status that marks an overdue amount; the
 * overdue checks filter on it and the grouped queries sum it to count overdue rows. Bills are
 * built up by UpdateBillDetails, which the flow and bandwidth inserts do not call, so the caller
 * has to keep both sides in step. List queries collect their filters in a Cond, where a zero or
 * empty field means no filter, and return a page together with the total. Amounts are changed
 * inside SQL statements so that concurrent updates add up.
 */
#include "internal/repo/bill_repo.h"

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/data/db/paging.h"
#include "internal/repo/money_sql.h"
#include "pkg/log/log.h"

namespace qv::repo {

namespace {

using data::Cond;
using data::Value;
using data::Where;
using money_sql::LimitOffset;
using money_sql::LiveWhere;

// Only the exact text "asc" sorts upwards; an empty order, "ASC" or anything else sorts downwards.
// The caller's text itself never becomes part of the SQL.
std::string Direction(const std::string& order) { return order == "asc" ? " ASC" : " DESC"; }

// Status filter of the queries: 1 overdue lines, -1 settled lines, 0 all.
void StatusFilter(Cond& where, int32_t status) {
  if (status == cmd::BillNotSettlement) where.And(Where("f_status = ?", 1));
  if (status == cmd::BillHasSettlement) where.And(Where("f_status = ?", 0));
}

// Fields are copied by name. The row's CaID is not part of the result.
cmd::BillBandwidthDetailsRes ToRes(const pobj::BillDetailsBandwidth& b) {
  return {.ID = b.ID, .Date = b.Date, .UserID = b.UserID, .UserName = b.UserName, .RegionID = b.RegionID,
          .SiteID = b.SiteID, .SiteDomain = b.SiteDomain, .PlanID = b.PlanID,
          .PlanSnapshotJSON = b.PlanSnapshotJSON, .EventType = b.EventType, .Bandwidth = b.Bandwidth,
          .NumDays = b.NumDays, .OriginAmount = b.OriginAmount, .DiscountAmount = b.DiscountAmount,
          .DiscountRate = b.DiscountRate, .PayableAmount = b.PayableAmount, .CreatedAt = b.CreatedAt};
}

// Lookups by user or site name the live rows themselves ("+f_deleted_at"): with the plain
// condition SQLite answers them from the deletion index, a scan of every line.
class billRepo final : public BillRepo {
 public:
  // Both references are kept and not owned, so the data layer and the clock have to outlive the
  // repository.
  billRepo(data::Data& d, const Clock& clock) : data_(d), clock_(clock) {}

  snowflake::SFID AddBandwidthDetails(const Context& ctx, const cmd::BillAddBandwidthDetailCmd& c) override {
    // Validated before the row is built, so a command that Validate rejects by throwing writes
    // nothing.
    c.Validate();
    pobj::BillDetailsBandwidth b;
    b.CaID = c.CaID;
    b.Date = c.Date;
    b.UserID = c.UserID;
    b.UserName = c.UserName;
    b.RegionID = c.RegionID;
    b.SiteID = c.SiteID;
    b.SiteDomain = c.SiteDomain;
    b.PlanID = c.PlanID;
    b.PlanSnapshotJSON = c.PlanSnapshotJSON;
    b.EventType = c.EventType;
    b.Bandwidth = c.Bandwidth;
    b.NumDays = c.NumDays;
    b.OriginAmount = c.OriginAmount;
    b.DiscountAmount = c.DiscountAmount;
    b.DiscountRate = c.DiscountRate;
    b.PayableAmount = c.PayableAmount;
    data_.DB(ctx).Insert(b);
    // Read after the insert; nothing in this method assigns the ID.
    return b.ID;
  }

  // Writes one line per subdomain and repeats the shared site, plan and period fields on each. No
  // transaction is opened here, so the caller has to provide one if the lines must stand or fall
  // together.
  void AddFlowDetails(const Context& ctx, const cmd::BillAddFlowDetailCmd& c) override {
    c.Validate();
    // Without this check an empty list would insert nothing and still return as if the usage had
    // been billed.
    if (c.SubdomainDetails.empty()) throw PlainError(constant::plain::SubdomainBillMissing);
    auto db = data_.DB(ctx);
    for (const auto& s : c.SubdomainDetails) {
      pobj::BillDetailsFlow f;
      f.SpID = c.SpID;
      f.CaID = c.CaID;
      f.Date = c.Date;
      f.UserID = c.UserID;
      f.UserName = c.UserName;
      f.RegionID = c.RegionID;
      f.SiteID = c.SiteID;
      f.SiteDomain = c.SiteDomain;
      f.PlanID = c.PlanID;
      f.PlanSnapshotJSON = c.PlanSnapshotJSON;
      f.EventType = c.EventType;
      f.ConsumeFrom = c.ConsumeFrom;
      f.ConsumeTo = c.ConsumeTo;
      f.Subdomain = s.Subdomain;
      f.DnsType = s.DnsType;
      f.Used = s.Used;
      f.PayableAmount = s.PayableAmount;
      f.DeductedAmount = s.DeductedAmount;
      f.OverdueAmount = s.OverdueAmount;
      // This flag is what the overdue sums and checks filter on, so it has to be set together with
      // the overdue amount.
      f.Status = s.OverdueAmount != 0 ? 1 : 0;
      db.Insert(f);
    }
  }

  // Books a repayment on one flow line. With a payable amount of 100 and 30 deducted, repaying 50
  // gives status 1, overdue 20, deducted 80; repaying 70 instead gives status 0, overdue 0,
  // deducted 100.
  void ClearOverdueFlowDetails(const Context& ctx, const cmd::BillClearOverdueFlowDetailsCmd& c) override {
    if (c.ID == 0) throw PlainError(constant::plain::IDMissing);
    if (c.DeductedAmount == 0) throw PlainError(constant::plain::RepayAmountMissing);
    // One statement computes from the stored row, so concurrent repayments add up. The status and
    // the overdue amount come first: MySQL reads columns already assigned in the same statement.
    int64_t n = data_.DB(ctx).UpdateWhere<pobj::BillDetailsFlow>(
        Where("f_id = ?", c.ID),
        {{"f_status", data::Raw("CASE WHEN f_deducted_amount + ? <> f_payable_amount THEN 1 ELSE 0 END", c.DeductedAmount)},
         {"f_overdue_amount", data::Raw("f_payable_amount - (f_deducted_amount + ?)", c.DeductedAmount)},
         {"f_deducted_amount", data::Raw("f_deducted_amount + ?", c.DeductedAmount)}});
    // No row updated means that no line has this ID, which is reported rather than ignored.
    if (n == 0) throw PlainError(constant::plain::TrafficBillNotFound);
  }

  std::optional<cmd::BillBandwidthDetailsRes> GetBandwidthDetailByID(const Context& ctx, snowflake::SFID id) override {
    if (id == 0) throw PlainError(constant::plain::SitePlanIDMissing);
    auto b = data_.DB(ctx).Get<pobj::BillDetailsBandwidth>(id);
    // A missing line is a normal result here, not an error; only a zero ID throws.
    if (!b) return std::nullopt;
    return ToRes(*b);
  }

  // Lets the database add up the overdue amounts of the user's live lines with status 1; settled
  // lines are left out by the status.
  int64_t GetOverdueAmountByUser(const Context& ctx, snowflake::SFID user_id) override {
    if (user_id == 0) throw PlainError(constant::plain::UserMissing);
    auto db = data_.DB(ctx);
    std::string sql = "SELECT " + money_sql::Sum(db.dialect(), "f_overdue_amount") +
                      " FROM t_bill_details_flow WHERE f_user_id = ? AND f_status = 1 AND +f_deleted_at = 0";
    auto rows = db.Select<int64_t>(Cond::FromTrusted(sql, {Value(static_cast<long long>(user_id))}));
    // An aggregate without GROUP BY returns one row even when no line matches, so the empty case
    // only guards front().
    return rows.empty() ? 0 : std::get<0>(rows.front());
  }

  std::optional<BillSubdomainDetail> GetSubDomainDetailsById(const Context& ctx, snowflake::SFID id) override {
    if (id == 0) throw PlainError(constant::plain::IDMissing);
    return data_.DB(ctx).Get<pobj::BillDetailsFlow>(id);
  }

  // Totals come from the bills per date and user, not from the flow lines. The three sums are
  // matched to the result by position, so the SELECT order and the returned order must change
  // together.
  cmd::BillTotalAmount GetTotal(const Context& ctx) override {
    auto db = data_.DB(ctx);
    const auto d = db.dialect();
    std::string sql = "SELECT " + money_sql::Sum(d, "f_consume_amount") + ", " + money_sql::Sum(d, "f_has_paid_amount") +
                      ", " + money_sql::Sum(d, "f_overdue_amount") + " FROM t_bill_details WHERE f_deleted_at = 0";
    auto rows = db.Select<int64_t, int64_t, int64_t>(Cond::FromTrusted(sql, {}));
    if (rows.empty()) return {};
    auto [a, b, c] = rows.front();
    return {a, b, c};
  }

  // Asks only whether a line exists: one row and one column are enough, so nothing is summed.
  // Unscoped goes with the condition, which names the live rows itself.
  bool IsSiteOverdue(const Context& ctx, snowflake::SFID site_id) override {
    if (site_id == 0) throw PlainError(constant::plain::UserUnspecified);
    return !data_.DB(ctx).Unscoped().Find<pobj::BillDetailsFlow>(
                Where("f_site_id = ? AND f_status = 1 AND +f_deleted_at = 0", site_id), data::Paging{.limit = 1},
                {"f_id"}).empty();
  }

  bool IsUserOverdue(const Context& ctx, snowflake::SFID user_id) override {
    if (user_id == 0) throw PlainError(constant::plain::UserUnspecified);
    // The same existence check by user. One overdue line on one site is enough to make the whole
    // user overdue.
    return !data_.DB(ctx).Unscoped().Find<pobj::BillDetailsFlow>(
                Where("f_user_id = ? AND f_status = 1 AND +f_deleted_at = 0", user_id), data::Paging{.limit = 1},
                {"f_id"}).empty();
  }

  BillList<cmd::BillBandwidthDetailsRes> QueryBandwidthDetails(const Context& ctx,
                                                               cmd::BillQueryBandwidthDetailsCmd c) override {
    // Works on its own copy of the command, so anything Validate changes, given the current time,
    // does not reach the caller.
    c.Validate(clock_.NowUnix());
    Cond where;
    if (c.Date != 0) where.And(Where("f_date = ?", c.Date));
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    if (c.SiteID != 0) where.And(Where("f_site_id = ?", c.SiteID));
    if (c.RegionID != 0) where.And(Where("f_region_id = ?", c.RegionID));
    if (c.CreateFrom != 0) where.And(Where("f_created_at >= ?", c.CreateFrom));
    // The upper end is excluded, so adjoining ranges do not overlap: with 100 to 200 and then 200
    // to 300, a row created at 200 appears only in the second.
    if (c.CreateTo != 0) where.And(Where("f_created_at < ?", c.CreateTo));
    // Dates always run upwards; the requested order applies only within one date. The ID settles
    // equal creation times, so a row keeps its place from page to page.
    auto page = money_sql::OrderedPage<pobj::BillDetailsBandwidth>(
        data_.DB(ctx), where, "f_date ASC, f_created_at" + Direction(c.QueryBase.Order) + ", f_id" +
                                  Direction(c.QueryBase.Order),
        c.QueryBase.Limit, c.QueryBase.Offset);
    BillList<cmd::BillBandwidthDetailsRes> out;
    out.total = page.total;
    for (const auto& b : page.list) out.list.push_back(ToRes(b));
    return out;
  }

  // Merges the subdomain lines of one site, user, plan and period into one row. The groups are
  // counted first, then one page of them is read with its sums.
  BillList<cmd::BillFlowDetailsRes> QueryFlowDetails(const Context& ctx, cmd::BillQueryFlowDetailsCmd c) override {
    c.Validate(clock_.NowUnix());
    Cond where;
    if (c.Date != 0) where.And(Where("f_date = ?", c.Date));
    if (c.SiteID != 0) where.And(Where("f_site_id = ?", c.SiteID));
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    if (c.RegionID != 0) where.And(Where("f_region_id = ?", c.RegionID));
    if (c.ConsumeFrom != 0) where.And(Where("f_consume_from >= ?", c.ConsumeFrom));
    // Both bounds test the start of the period. With a range of 100 to 200, a line running from
    // 150 to 250 is included and one starting at 200 is not.
    if (c.ConsumeTo != 0) where.And(Where("f_consume_from < ?", c.ConsumeTo));
    // Filters lines before they are grouped. With the overdue filter on, the sums cover only the
    // overdue lines of each group, not the whole group.
    StatusFilter(where, c.Status);
    auto db = data_.DB(ctx);
    const auto d = db.dialect();
    // One list serves SELECT, GROUP BY and the count, so they cannot drift apart. Its order also
    // fixes the order of the result columns read below.
    const std::string group = "f_date, f_site_id, f_user_id, f_user_name, f_plan_id, f_consume_from, f_consume_to";
    const std::string from = " FROM t_bill_details_flow" + LiveWhere(where) + " GROUP BY " + group;
    BillList<cmd::BillFlowDetailsRes> out;
    // The filter values are bound here and again for the page query, since both texts contain the
    // same placeholders.
    out.total = CountGroups(db, "SELECT " + group + from, where);
    if (out.total == 0) return out;
    std::string sql = "SELECT " + group + ", " + money_sql::Sum(d, "f_used") + ", " + money_sql::Sum(d, "f_payable_amount") +
                      ", " + money_sql::Sum(d, "f_deducted_amount") + ", " + money_sql::Sum(d, "f_overdue_amount") + ", " +
                      money_sql::Sum(d, "f_status") + from + " ORDER BY f_consume_from" + Direction(c.QueryBase.Order) +
                      ", f_site_id" + LimitOffset(c.QueryBase.Limit, c.QueryBase.Offset);
    // Column types and the std::tie below follow the SELECT by position: the seven group columns,
    // then the five sums. Adding or moving a column means changing all three places.
    for (const auto& r : db.Select<int64_t, int64_t, int64_t, std::string, int64_t, int64_t, int64_t, int64_t, int64_t,
                                   int64_t, int64_t, int64_t>(Cond::FromTrusted(sql, where.values()))) {
      cmd::BillFlowDetailsRes x;
      std::tie(x.Date, x.SiteID, x.UserID, x.UserName, x.PlanID, x.ConsumeFrom, x.ConsumeTo, x.Used, x.PayableAmount,
               x.DeductedAmount, x.OverdueAmount, x.NumOverdue) = r;
      // f_status is 0 or 1 per line, so its sum is the number of overdue lines. Three lines with
      // 1, 0, 1 give NumOverdue 2, and the whole group counts as not settled.
      x.Status = x.NumOverdue > 0 ? cmd::BillNotSettlement : cmd::BillHasSettlement;
      out.list.push_back(std::move(x));
    }
    return out;
  }

  BillList<cmd::BillMonthDetailRes> QueryMonthDetails(const Context& ctx, cmd::BillQueryMonthDetailsCmd c) override {
    c.Validate();
    Cond where;
    if (c.DateFrom != 0) where.And(Where("f_date >= ?", c.DateFrom));
    // Both ends are included, unlike the time ranges of the detail queries: from 5 to 7 returns
    // dates 5, 6 and 7.
    if (c.DateTo != 0) where.And(Where("f_date <= ?", c.DateTo));
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    StatusFilter(where, c.Status);
    auto page = money_sql::OrderedPage<pobj::BillDetails>(
        data_.DB(ctx), where, "f_date" + Direction(c.QueryBase.Order) + ", f_id" + Direction(c.QueryBase.Order),
        c.QueryBase.Limit, c.QueryBase.Offset);
    BillList<cmd::BillMonthDetailRes> out;
    out.total = page.total;
    for (const auto& b : page.list)
      out.list.push_back({.ID = b.ID, .Date = b.Date, .UserName = b.UserName, .UserID = b.UserID,
                          .ConsumeAmount = b.ConsumeAmount, .HasPayedAmount = b.HasPaidAmount,
                          .OverdueAmount = b.OverdueAmount, .Status = b.Status});
    return out;
  }

  BillList<BillSubdomainDetail> QuerySubDomainDetails(const Context& ctx, cmd::BillQuerySubDomainDetailsCmd c) override {
    c.Validate();
    // The sort name is joined into the SQL text below and cannot be bound as a value, so it has to
    // be checked against the table's columns first.
    if (!data::Sortable(pobj::BillDetailsFlow::Table(), c.QueryBase.Sort)) throw constant::ErrorSortIllegal;
    Cond where;
    if (c.Date != 0) where.And(Where("f_date = ?", c.Date));
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    if (c.SiteID != 0) where.And(Where("f_site_id = ?", c.SiteID));
    if (c.ConsumeFrom != 0) where.And(Where("f_consume_from >= ?", c.ConsumeFrom));
    if (c.ConsumeTo != 0) where.And(Where("f_consume_from < ?", c.ConsumeTo));
    if (!c.Subdomain.empty()) where.And(Where("f_subdomain = ?", c.Subdomain));
    StatusFilter(where, c.Status);
    const std::string dir = Direction(c.QueryBase.Order);
    // A Sort of "date" with Order "asc" becomes "f_date ASC, f_id ASC". The ID gives rows with
    // equal sort values a fixed order across pages.
    auto page = money_sql::OrderedPage<pobj::BillDetailsFlow>(data_.DB(ctx), where,
                                                               "f_" + c.QueryBase.Sort + dir + ", f_id" + dir,
                                                               c.QueryBase.Limit, c.QueryBase.Offset);
    return {std::move(page.list), page.total};
  }

  std::vector<BillSubdomainDetail> QuerySubDomainDetailsByCaId(const Context& ctx, snowflake::SFID ca_id) override {
    if (ca_id == 0) throw PlainError(constant::plain::CAIDMissing);
    // No limit is set here, unlike in the paged queries; lines come back in ascending ID order.
    return data_.DB(ctx).Find<pobj::BillDetailsFlow>(Where("f_ca_id = ?", ca_id), data::Paging{.sort = {"f_id"}, .order = "asc"});
  }

  // Adds up the bills of all users per date, one row for each date. The newest date always comes
  // first; the command's sort order is not used.
  BillList<cmd::BillSummaryRes> QuerySummaryDetails(const Context& ctx, cmd::BillQuerySummaryDetailCmd c) override {
    c.Validate();
    Cond where;
    if (c.DateFrom != 0) where.And(Where("f_date >= ?", c.DateFrom));
    if (c.DateTo != 0) where.And(Where("f_date <= ?", c.DateTo));
    auto db = data_.DB(ctx);
    const auto d = db.dialect();
    const std::string from = " FROM t_bill_details" + LiveWhere(where) + " GROUP BY f_date";
    BillList<cmd::BillSummaryRes> out;
    // Counts dates, not bills, so the total fits the grouped rows that the pages are cut from.
    out.total = CountGroups(db, "SELECT f_date" + from, where);
    if (out.total == 0) return out;
    std::string sql = "SELECT f_date, " + money_sql::Sum(d, "f_consume_amount") + ", " +
                      money_sql::Sum(d, "f_has_paid_amount") + ", " + money_sql::Sum(d, "f_overdue_amount") + ", " +
                      money_sql::Sum(d, "f_status") + from + " ORDER BY f_date DESC" +
                      LimitOffset(c.QueryBase.Limit, c.QueryBase.Offset);
    for (const auto& r : db.Select<int64_t, int64_t, int64_t, int64_t, int64_t>(Cond::FromTrusted(sql, where.values()))) {
      cmd::BillSummaryRes x;
      // NumOverdue is the sum of the 0/1 statuses, so here it counts the bills of that date that
      // are still overdue.
      std::tie(x.Date, x.ConsumeAmount, x.HasPaidAmount, x.OverdueAmount, x.NumOverdue) = r;
      out.list.push_back(x);
    }
    return out;
  }

  // Adds amounts to the bill of one date and user, creating it on first use. The command holds
  // increments, not new totals: a stored consume amount of 100 and a command with 30 give 130.
  void UpdateBillDetails(const Context& ctx, const cmd::BillUpdateBillDetailsCmd& c) override {
    auto db = data_.DB(ctx);
    auto row = db.First<pobj::BillDetails>(Where("f_date = ? AND f_user_id = ?", c.Date, c.UserID));
    if (!row) {
      pobj::BillDetails b;
      b.Date = c.Date;
      b.UserID = c.UserID;
      b.UserName = c.UserName;
      b.ConsumeAmount = c.ConsumeAmount;
      b.HasPaidAmount = c.HasPaidAmount;
      b.OverdueAmount = c.OverdueAmount;
      b.Status = c.OverdueAmount > 0 ? 1 : 0;
      db.Insert(b);  // a concurrent first insert loses on the unique index and rolls its caller back
      return;
    }
    // Increments by the statement itself, so concurrent additions are not lost; the status is
    // assigned before the overdue amount (MySQL reads columns assigned earlier in the statement).
    std::vector<data::Assign> set{
        {"f_status", data::Raw("CASE WHEN f_overdue_amount + ? > 0 THEN 1 ELSE 0 END", c.OverdueAmount)}};
    // Zero increments are left out. The status is always assigned, so the list is never empty.
    // With 50 overdue, an increment of -50 sets the status to 0, and -20 leaves it at 1 with 30
    // overdue.
    if (c.ConsumeAmount != 0) set.emplace_back("f_consume_amount", data::Raw("f_consume_amount + ?", c.ConsumeAmount));
    if (c.HasPaidAmount != 0) set.emplace_back("f_has_paid_amount", data::Raw("f_has_paid_amount + ?", c.HasPaidAmount));
    if (c.OverdueAmount != 0) set.emplace_back("f_overdue_amount", data::Raw("f_overdue_amount + ?", c.OverdueAmount));
    db.UpdateWhere<pobj::BillDetails>(Where("f_id = ?", row->ID), set);
  }

  // Returns the overdue sum for several users with one query. Users without an overdue line are
  // missing from the map, so callers have to read a missing key as zero.
  std::unordered_map<snowflake::SFID, int64_t> OverdueAmounts(const Context& ctx,
                                                              const std::vector<snowflake::SFID>& user_ids) override {
    std::unordered_map<snowflake::SFID, int64_t> out;
    // Returns before the query, which would otherwise have an empty IN list.
    if (user_ids.empty()) return out;
    auto rows = data_.DB(ctx).Unscoped().Find<pobj::BillDetailsFlow>(
        Where("f_user_id IN ? AND f_status = ? AND +f_deleted_at = 0", user_ids, 1), {}, {"f_user_id", "f_overdue_amount"});
    // A new key starts at zero, so lines of 10 and 15 for one user add up to 25.
    for (const auto& r : rows) out[r.UserID] += r.OverdueAmount;
    return out;
  }

 private:
  // Counts the rows of a grouped query by wrapping it as a subquery; ten lines in three groups
  // give 3. MySQL requires the alias g on the derived table. The values must come from the same
  // condition that built the text, in the same order as its placeholders.
  static int64_t CountGroups(data::Db& db, const std::string& grouped, const Cond& where) {
    auto rows = db.Select<int64_t>(Cond::FromTrusted("SELECT COUNT(*) FROM (" + grouped + ") g", where.values()));
    return rows.empty() ? 0 : std::get<0>(rows.front());
  }

  data::Data& data_;
  const Clock& clock_;
};

}  // namespace

std::unique_ptr<BillRepo> NewBillRepo(data::Data& data, const Clock& clock) {
  return std::make_unique<billRepo>(data, clock);
}

}  // namespace qv::repo
