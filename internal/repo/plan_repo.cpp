/*
 * Turns plan commands into statements on the plan table and the rows back into entities with
 * decoded details. Add, Update, Query and IsExisted validate their command first; after that a
 * zero or empty field means "not given" and adds neither a condition nor an assignment. Add and
 * Update ask IsExisted about duplicates before they write. Lists go through Decoded, which drops
 * rows it cannot read, while Get lets the decoding error out.
 */
#include "internal/repo/plan_repo.h"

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

// The plans whose details decode; the others are logged and left out.
std::vector<entity::Plan> Decoded(std::vector<pobj::Plan> rows) {
  std::vector<entity::Plan> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    entity::Plan p(std::move(r));
    // One unreadable row must not fail a whole list; the caller's total comes from the query and
    // still counts it.
    try {
      p.UnmarshalDetails();
    } catch (const std::exception& e) {
      log::Error("套餐细则解析失败", {{"plan", p.ID}, {"err", e.what()}});
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Holds references only, so the database and the clock must outlive it.
class planRepo final : public PlanRepo {
 public:
  planRepo(data::Data& d, const Clock& clock) : data_(d), clock_(clock) {}

  entity::Plan Add(const Context& ctx, cmd::PlanAddCmd c) override {
    // Has to come first: it trims the name, clears the region of a free plan and produces the
    // DetailsJSON stored below.
    c.Validate();
    // A free plan has region 0 by now, which IsExisted does not filter on, so a second free plan
    // is refused whatever region was asked for.
    if (IsExisted(ctx, {.RegionID = c.RegionID, .Type = c.Type}))
      throw PlainError(constant::plain::SameTypePlanExists);
    if (IsExisted(ctx, {.Name = c.Name})) throw PlainError(constant::plain::SameNamePlanExists);
    pobj::Plan row;
    row.Name = c.Name;
    row.Type = static_cast<int32_t>(c.Type);
    row.RegionID = c.RegionID;
    row.DetailsJSON = c.DetailsJSON;
    row.LimitFileSize = c.LimitFileSize;
    row.LimitCacheTTL = c.LimitCacheTTL;
    data_.DB(ctx).Insert(row);
    // The row is moved only after the insert, so the result carries its new id; the details come
    // from the command and need no decoding.
    return entity::Plan(std::move(row), std::move(c.Details));
  }

  void Delete(const Context& ctx, const std::vector<snowflake::SFID>& ids) override {
    if (ids.empty()) throw PlainError(constant::plain::DeleteItemUnspecified);
    data_.DB(ctx).Delete<pobj::Plan>(Where("f_id IN ?", ids));
  }

  std::optional<entity::Plan> Get(const Context& ctx, const cmd::PlanGetCmd& c) override {
    // With nothing given the condition stays empty and the first row of the whole table is
    // returned.
    Cond where;
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (c.Type != 0) where.And(Where("f_type = ?", c.Type));
    if (c.RegionID != 0) where.And(Where("f_region_id = ?", c.RegionID));
    auto row = data_.DB(ctx).Unscoped().First<pobj::Plan>(where);
    if (!row) return std::nullopt;
    entity::Plan p(std::move(*row));
    p.UnmarshalDetails();
    return p;
  }

  bool IsExisted(const Context& ctx, const cmd::PlanIsExistedCmd& c) override {
    c.Validate();
    Cond where;
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (c.Type != 0) where.And(Where("f_type = ?", c.Type));
    if (c.RegionID != 0) where.And(Where("f_region_id = ?", c.RegionID));
    if (!c.Name.empty()) where.And(Where("f_name = ?", c.Name));
    // Leaves out the plan being updated, so that it may keep its own name.
    if (c.ExceptID != 0) where.And(Where("f_id <> ?", c.ExceptID));
    return data_.DB(ctx).Count<pobj::Plan>(where) > 0;
  }

  ListResult<entity::Plan> Query(const Context& ctx, cmd::PlanQueryCmd c) override {
    c.Validate();
    Cond where;
    if (!c.Keyword.empty()) where.And(Where("f_name LIKE ?", c.Keyword + "%"));
    // Free plans are stored without a region, so filtering them by one would find nothing.
    if (c.RegionID != 0 && c.Type != constant::PlanFree) where.And(Where("f_region_id = ?", c.RegionID));
    if (c.Type != 0) where.And(Where("f_type = ?", c.Type));
    data::Paging p = data::PagingOf<pobj::Plan>(c.QueryBase);
    // Limit 0 asks for every row, so an offset must not cut any off.
    if (p.limit == 0) p.offset = 0;
    auto page = data_.DB(ctx).List<pobj::Plan>(where, p);
    return {Decoded(std::move(page.list)), page.total};
  }

  ListResult<entity::Plan> QueryPlanByRegion(const Context& ctx, snowflake::SFID region_id) override {
    if (region_id == 0) throw PlainError(constant::plain::RegionUnspecified);
    auto page = data_.DB(ctx).List<pobj::Plan>(
        Where("f_region_id = ? OR f_region_id = ?", region_id, constant::PlanGlobalRegionID),
        {.sort = {"f_type"}, .order = "asc"});
    return {Decoded(std::move(page.list)), page.total};
  }

  void Update(const Context& ctx, cmd::PlanUpdateCmd c) override {
    c.Validate();
    std::vector<Assign> set;
    if (!c.Name.empty()) {
      if (IsExisted(ctx, {.Name = c.Name, .ExceptID = c.ID})) throw PlainError(constant::plain::PlanNameExists);
      set.emplace_back("f_name", c.Name);
    }
    if (c.RegionID != 0) set.emplace_back("f_region_id", c.RegionID);
    if (!c.DetailsJSON.empty()) set.emplace_back("f_details_json", c.DetailsJSON);
    if (c.LimitCacheTTL != 0) set.emplace_back("f_limit_cache_ttl", c.LimitCacheTTL);
    if (c.LimitFileSize != 0) set.emplace_back("f_limit_file_size", c.LimitFileSize);
    // Set even when no other field is given, so such an update still moves the time.
    set.emplace_back("f_updated_at", clock_.NowUnix());
    data_.DB(ctx).UpdateWhere<pobj::Plan>(Where("f_id = ?", c.ID), set);
  }

 private:
  data::Data& data_;
  const Clock& clock_;
};

}  // namespace

std::unique_ptr<PlanRepo> NewPlanRepo(data::Data& data, const Clock& clock) {
  return std::make_unique<planRepo>(data, clock);
}

}  // namespace qv::repo
