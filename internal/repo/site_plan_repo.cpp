/*
 * Records which plans a site has had and which one is current. Add and RiseUp both insert through
 * InsertCurrent inside a transaction, which is what keeps a site at one current row; new code that
 * inserts a current row should go the same way. Old rows are not overwritten by a new plan: they
 * lose the current flag and, after RiseUp, are marked abandoned. In updates 0 means "not given",
 * so some fields use a negative value to store 0. Times come from the injected clock.
 */
#include "internal/repo/site_plan_repo.h"

#include <algorithm>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "internal/data/db/paging.h"
#include "pkg/log/log.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;
using namespace constant;

std::optional<entity::SitePlan> Entity(std::optional<pobj::SitePlan> row) {
  if (!row) return std::nullopt;
  return entity::SitePlan(std::move(*row));
}

// Rows in creation order (ties by id), newest first unless `ascending`.
std::vector<entity::SitePlan> ByCreation(std::vector<pobj::SitePlan> rows, bool ascending) {
  std::sort(rows.begin(), rows.end(), [&](const pobj::SitePlan& a, const pobj::SitePlan& b) {
    // Creation times are in whole seconds, so rows can tie and the id decides. Both directions use
    // strict comparisons, as std::sort requires.
    if (a.CreatedAt != b.CreatedAt) return ascending ? a.CreatedAt < b.CreatedAt : a.CreatedAt > b.CreatedAt;
    return ascending ? a.ID < b.ID : a.ID > b.ID;
  });
  std::vector<entity::SitePlan> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.emplace_back(std::move(r));
  return out;
}

class sitePlanRepo final : public SitePlanRepo {
 public:
  // All three are kept by reference and must outlive the repository. A transaction opened through
  // `tx` has to be visible to `d`, because the statements inside it go through data_.
  sitePlanRepo(data::Data& d, data::TransactionRepo& tx, const Clock& clock) : data_(d), tx_(tx), clock_(clock) {}

  // Takes the command by value because the limit may be adjusted below. A new plan starts as
  // current, not abandoned and not yet billed, whatever the command holds.
  snowflake::SFID Add(const Context& ctx, cmd::SitePlanAddCmd c) override {
    c.Validate();
    // A negative limit is stored as 0, as in RiseUp and UpdateByID.
    if (c.CustomBandwidthLimit < 0) c.CustomBandwidthLimit = 0;
    pobj::SitePlan row;
    row.SiteID = c.SiteID;
    row.PlanID = c.PlanID;
    row.BillID = c.BillID;
    row.PlanType = static_cast<int32_t>(c.PlanType);
    row.PlanSnapshotJSON = c.PlanSnapshotJSON;
    row.IsCurrent = static_cast<int32_t>(SitePlanIsCurrent);
    row.IsRenew = static_cast<int32_t>(c.IsRenew);
    row.IsAbandoned = 0;
    row.NumDays = c.NumDays;
    row.Bandwidth = c.Bandwidth;
    row.NumPlans = c.NumPlans;
    row.ExpireAt = c.ExpiredAt;
    row.Status = static_cast<int32_t>(c.Status);
    row.LastBillingAt = 0;
    row.EnableCustomBandwidthLimit = static_cast<int32_t>(c.EnableCustomBandwidthLimit);
    row.CustomBandwidthLimit = c.CustomBandwidthLimit;
    row.OperatedBy = c.OperatedBy;
    // The row is captured by reference: the insert fills in its id, which is returned after the
    // transaction has ended.
    tx_.ExecTx(ctx, [&](const Context& tc) { InsertCurrent(tc, row); });
    return row.ID;
  }

  // Id 0 is a caller error and throws; an id with no live row answers nullopt.
  std::optional<entity::SitePlan> GetByID(const Context& ctx, snowflake::SFID id) override {
    if (id == 0) throw PlainError(plain::IDMissing);
    return Entity(data_.DB(ctx).Get<pobj::SitePlan>(id));
  }

  std::optional<entity::SitePlan> GetCurrent(const Context& ctx, snowflake::SFID site_id) override {
    if (site_id == 0) throw PlainError(plain::SiteIDMissing);
    // No order is given because InsertCurrent leaves at most one current row to find.
    return Entity(data_.DB(ctx).First<pobj::SitePlan>(
        Where("f_is_current = ? AND f_site_id = ?", SitePlanIsCurrent, site_id)));
  }

  std::optional<entity::SitePlan> GetUnAbandonedBindByPlan(const Context& ctx, snowflake::SFID site_id,
                                                           snowflake::SFID plan_id) override {
    if (plan_id == 0) throw PlainError(plain::DataWrong);
    auto rows = ByCreation(data_.DB(ctx).Find<pobj::SitePlan>(
                               Where("f_site_id = ? AND f_plan_id = ? AND f_is_abandoned = 0", site_id, plan_id)),
                           false);
    if (rows.empty()) return std::nullopt;
    // The newest matching row. The move hands it over without copying; the vector is local and not
    // used again.
    return std::move(rows.front());
  }

  std::vector<entity::SitePlan> GetUnAbandonedBindsBySiteId(const Context& ctx, snowflake::SFID site_id) override {
    if (site_id == 0) throw PlainError(plain::SiteUnspecified);
    return ByCreation(data_.DB(ctx).Find<pobj::SitePlan>(
                          Where("f_site_id = ? AND f_is_abandoned <> ?", site_id, SitePlanIsAbandoned)),
                      false);
  }

  // Hung-up plans come oldest first, unlike the other two lookups of rows not abandoned, which
  // give the newest first.
  std::vector<entity::SitePlan> GetUnAbandonedHangup(const Context& ctx, snowflake::SFID site_id) override {
    if (site_id == 0) throw PlainError(plain::SiteIDMissing);
    auto rows = ByCreation(
        data_.DB(ctx).Find<pobj::SitePlan>(Where("f_site_id = ? AND f_status = ? AND f_is_abandoned <> ?", site_id,
                                                 SitePlanStatusHangUp, SitePlanIsAbandoned)),
        true);
    // Rows operated by the system are dropped after the read, so an empty result can also mean
    // that only the system hung plans up.
    std::erase_if(rows, [](const entity::SitePlan& s) { return s.OperatedBy == SitePlanOperatedBySystem; });
    return rows;
  }

  ListResult<entity::SitePlan> Query(const Context& ctx, cmd::SitePlanQueryCmd c) override {
    c.Validate();
    Cond where;
    if (c.SiteID != 0) where.And(Where("f_site_id = ?", c.SiteID));
    if (c.PlanID != 0) where.And(Where("f_plan_id = ?", c.PlanID));
    if (c.Status != 0) where.And(Where("f_status = ?", c.Status));
    if (c.IsCurrent != 0) where.And(Where("f_is_current = ?", c.IsCurrent));
    data::Paging p = data::PagingOf<pobj::SitePlan>(c.QueryBase);
    // Without a limit there is no window for the offset to move.
    if (p.limit == 0) p.offset = 0;
    return ToList<entity::SitePlan>(data_.DB(ctx).List<pobj::SitePlan>(where, p));
  }

  std::vector<snowflake::SFID> QueryAllSites(const Context& ctx) override {
    // Raw SQL has to exclude deleted rows itself. Sites whose plans are all abandoned or no longer
    // current are still listed.
    auto rows = data_.DB(ctx).Select<long long>(
        data::Raw("SELECT DISTINCT f_site_id FROM t_site_plan WHERE f_deleted_at = 0 ORDER BY f_site_id ASC"));
    std::vector<snowflake::SFID> out;
    out.reserve(rows.size());
    for (const auto& [id] : rows) out.push_back(id);
    return out;
  }

  // Makes an earlier plan current again by inserting an active copy and retiring the original.
  // Raising row 7 gives a new row with the same plan, snapshot and expiry, while row 7 becomes
  // abandoned. The site must already have a current row, though only its existence is checked.
  void RiseUp(const Context& ctx, snowflake::SFID id, const cmd::SitePlanCustomParam& custom) override {
    if (id == 0) throw PlainError(plain::IDMissing);
    std::optional<entity::SitePlan> old;
    // Failures of the lookup are logged and thrown as a bare ErrorData, without the cause as
    // detail.
    try {
      old = GetByID(ctx, id);
    } catch (const std::exception& e) {
      log::Error(e.what());
      throw ErrorData;
    }
    if (!old) {
      log::Error("旧套餐不存在");
      throw ErrorNotExists;
    }
    std::optional<entity::SitePlan> current;
    try {
      current = GetCurrent(ctx, old->SiteID);
    } catch (const std::exception& e) {
      throw ErrorData.WithDetail(e.what());
    }
    if (!current) {
      log::Error("当前套餐不存在");
      throw ErrorNotExists;
    }
    pobj::SitePlan row;
    row.SiteID = old->SiteID;
    row.PlanID = old->PlanID;
    row.PlanType = old->PlanType;
    row.BillID = old->BillID;
    row.PlanSnapshotJSON = old->PlanSnapshotJSON;
    row.NumDays = old->NumDays;
    row.Bandwidth = old->Bandwidth;
    row.NumPlans = old->NumPlans;
    row.OperatedBy = old->OperatedBy;
    row.ExpireAt = old->ExpireAt;
    row.IsCurrent = static_cast<int32_t>(SitePlanIsCurrent);
    row.Status = static_cast<int32_t>(SitePlanStatusActive);
    row.IsAbandoned = 0;
    // The copy starts unbilled, whereas the bill id and expiry are carried over from the old row.
    row.LastBillingAt = 0;
    // For the three custom settings 0 means "keep the old row's value".
    row.IsRenew = custom.IsRenew != 0 ? static_cast<int32_t>(custom.IsRenew) : old->IsRenew;
    row.EnableCustomBandwidthLimit = custom.EnableCustomBandwidthLimit != 0
                                         ? static_cast<int32_t>(custom.EnableCustomBandwidthLimit)
                                         : old->EnableCustomBandwidthLimit;
    // With an old limit of 300, custom 0 keeps 300, custom 500 stores 500, and custom -1 stores 0.
    row.CustomBandwidthLimit =
        custom.CustomBandwidthLimit != 0 ? std::max<int64_t>(custom.CustomBandwidthLimit, 0) : old->CustomBandwidthLimit;
    // Insert and retirement share one transaction, so the site is not left with both the copy and
    // an original that still counts as not abandoned.
    tx_.ExecTx(ctx, [&](const Context& tc) {
      InsertCurrent(tc, row);
      try {
        UpdateByID(tc, {.ID = old->ID, .IsCurrent = SitePlanNotIsCurrent, .IsAbandoned = SitePlanIsAbandoned});
      } catch (const std::exception& e) {
        log::Error(e.what());
        // The exception must leave the callback for ExecTx to see the failure; swallowing it would
        // let the insert be committed alone.
        throw;
      }
    });
  }

  // Sets only the abandoned flag and the update time; a current row stays current.
  void SetIsAbandonedById(const Context& ctx, snowflake::SFID id) override {
    data_.DB(ctx).UpdateWhere<pobj::SitePlan>(Where("f_id = ?", id),
                                              {{"f_is_abandoned", SitePlanIsAbandoned}, Now()});
  }

  void UpdateByID(const Context& ctx, const cmd::SitePlanUpdateCmd& c) override {
    c.Validate();
    std::vector<Assign> set;
    // 0 leaves the column alone, so the columns written through this helper cannot be set to 0
    // here.
    auto put = [&](std::string_view col, int64_t v) {
      if (v != 0) set.emplace_back(col, v);
    };
    // Three fields write 0 through a negative value (-1 for the abandoned flag).
    auto put_or_zero = [&](std::string_view col, int64_t v) {
      // Any negative value is raised to 0: -1 stores 0, 20 stores 20, and 0 writes nothing.
      if (v != 0) set.emplace_back(col, std::max<int64_t>(v, 0));
    };
    put("f_is_current", c.IsCurrent);
    put("f_is_renew", c.IsRenew);
    put("f_num_plans", c.NumPlans);
    put("f_num_days", c.NumDays);
    put("f_bandwidth", c.Bandwidth);
    put("f_status", c.Status);
    put_or_zero("f_last_billing_at", c.LastBillingAt);
    put("f_enable_custom_bandwidth_limit", c.EnableCustomBandwidthLimit);
    put_or_zero("f_custom_bandwidth_limit", c.CustomBandwidthLimit);
    put_or_zero("f_is_abandoned", c.IsAbandoned);
    // Moves the row to the newest place in the lookups sorted by creation time.
    if (c.ResetCreatedAt) set.emplace_back("f_created_at", clock_.NowUnix());
    // The update time is added in all cases, so the assignment list is never empty and the UPDATE
    // stays valid.
    set.push_back(Now());
    data_.DB(ctx).UpdateWhere<pobj::SitePlan>(Where("f_id = ?", c.ID), set);
  }

 private:
  // The shared assignment that stamps the update time, in Unix seconds.
  Assign Now() const { return {"f_updated_at", clock_.NowUnix()}; }

  // Inside the caller's transaction: the site's current rows lose their flag (locking them, so a
  // concurrent change of the same site waits), the new row goes in, and any current row another
  // change committed meanwhile loses its flag too, so one current row remains.
  void InsertCurrent(const Context& tc, pobj::SitePlan& row) {
    auto db = data_.DB(tc);
    db.UpdateWhere<pobj::SitePlan>(Where("f_site_id = ? AND f_is_current = ?", row.SiteID, SitePlanIsCurrent),
                                   {{"f_is_current", SitePlanNotIsCurrent}, Now()});
    db.Insert(row);
    // Must follow the insert, which sets row.ID. Without the id condition the new row would lose
    // its own flag and the site would have no current plan.
    db.UpdateWhere<pobj::SitePlan>(
        Where("f_site_id = ? AND f_is_current = ? AND f_id <> ?", row.SiteID, SitePlanIsCurrent, row.ID),
        {{"f_is_current", SitePlanNotIsCurrent}, Now()});
  }

  data::Data& data_;
  data::TransactionRepo& tx_;
  const Clock& clock_;
};

}  // namespace

std::unique_ptr<SitePlanRepo> NewSitePlanRepo(data::Data& data, data::TransactionRepo& transaction, const Clock& clock) {
  return std::make_unique<sitePlanRepo>(data, transaction, clock);
}

}  // namespace qv::repo
