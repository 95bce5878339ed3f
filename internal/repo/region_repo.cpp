/*
 * Keeps regions in their table and hands them out as entities. Most methods are one statement
 * each; lookups of a single region answer an empty entity when no row matches, except GetDefault,
 * which answers nullopt. Query is the involved one: without a sort it puts default regions ahead
 * of the others and may join two reads into one page. Update writes only the fields that are given
 * and returns the row as stored afterwards.
 */
#include "internal/repo/region_repo.h"

#include <algorithm>
#include <limits>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "internal/data/db/paging.h"
#include "internal/repo/node_repo.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;

// Turns "no row" into an empty region, so callers test the id instead of an optional.
entity::Region Entity(std::optional<pobj::Region> row) {
  return row ? entity::Region(std::move(*row)) : entity::Region();
}

std::vector<entity::Region> Entities(std::vector<pobj::Region> rows) {
  std::vector<entity::Region> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.emplace_back(std::move(r));
  return out;
}

// Keeps a reference to the database, which must outlive it.
class regionRepo final : public RegionRepo {
 public:
  explicit regionRepo(data::Data& d) : data_(d) {}

  entity::Region Create(const Context& ctx, const cmd::CreateRegionCmd& c) override {
    pobj::Region r;
    // The id is chosen by the caller and stored as given.
    r.ID = c.RegionID;
    r.Name = c.RegionName;
    r.Domain = c.RegionDomain;
    r.Timeout = c.RegionTimeout;
    r.Cname = c.RegionCName;
    r.IsDefault = c.IsDefaultRegion;
    data_.DB(ctx).Insert(r);
    return entity::Region(std::move(r));
  }

  void Delete(const Context& ctx, const cmd::DeleteRegionCmd& c) override {
    data_.DB(ctx).DeleteById<pobj::Region>(c.ID);
  }

  entity::Region Get(const Context& ctx, const cmd::GetRegionCmd& c) override {
    return Entity(data_.DB(ctx).Get<pobj::Region>(c.ID));
  }

  entity::Region GetByDomain(const Context& ctx, std::string_view domain) override {
    return Entity(data_.DB(ctx).First<pobj::Region>(Where("f_domain = ?", domain)));
  }

  std::vector<entity::Region> GetByIDs(const Context& ctx, const std::vector<snowflake::SFID>& ids) override {
    // Answers without a query, as there is nothing to look for.
    if (ids.empty()) return {};
    return Entities(data_.DB(ctx).Find<pobj::Region>(Where("f_id IN ?", ids)));
  }

  entity::Region GetByName(const Context& ctx, std::string_view name) override {
    return Entity(data_.DB(ctx).First<pobj::Region>(Where("f_name = ?", name)));
  }

  std::optional<entity::Region> GetDefault(const Context& ctx) override {
    auto r = data_.DB(ctx).First<pobj::Region>(Where("f_is_default = ?", cmd::kRegionDefault));
    if (!r) return std::nullopt;
    return entity::Region(std::move(*r));
  }

  std::vector<entity::Region> GetUnscopedRegionListByIDs(const Context& ctx,
                                                         const std::vector<snowflake::SFID>& ids) override {
    return GetByIDs(ctx, ids);
  }

  bool IsExisted(const Context& ctx, snowflake::SFID id) override {
    // A missing id is an error, not a "no".
    if (id == 0) throw PlainError(constant::plain::RegionIDMissing);
    return data_.DB(ctx).Count<pobj::Region>(Where("f_id = ?", id)) > 0;
  }

  ListResult<entity::Region> Query(const Context& ctx, const cmd::QueryRegionCmd& c) override {
    c.Validate();
    const auto& f = c.PageFilter;
    auto db = data_.DB(ctx);
    Cond where = data::FilterOf<pobj::Region>(&f);
    if (!f.keyword.empty()) where.And(LikeKeyword(pobj::Region::Table(), "f_name", f.keyword));
    // Negative values count as 0, and a limit of 0 means unlimited in everything below.
    int64_t offset = f.offset > 0 ? f.offset : 0;
    int64_t limit = f.limit > 0 ? f.limit : 0;
    ListResult<entity::Region> out;
    // Counted before paging, so the total does not depend on offset or limit.
    out.total = db.Count<pobj::Region>(where);
    if (out.total == 0) return out;
    if (!f.sort.empty()) {
      // The caller names the column without its prefix: "name" sorts by f_name. A given sort also
      // switches off the default-first order.
      data::Paging p{.offset = offset, .limit = limit, .sort = {"f_" + f.sort}, .order = f.order.empty() ? "asc" : f.order};
      out.list = Entities(db.Find<pobj::Region>(where, p, c.Select));
      return out;
    }
    // Default region(s) first, then the rest, each newest first: two windows of one page.
    Cond defaults = where;
    defaults.And(Where("f_is_default = ?", cmd::kRegionDefault));
    // The number of matching default regions is where the first window ends and the second begins.
    int64_t d = db.Count<pobj::Region>(defaults);
    std::vector<pobj::Region> rows;
    if (offset < d) {
      // Example with d = 2, offset 1, limit 3: min(3, 1) takes one default region, then the second
      // window reads two others from offset 0. With offset 5 this block is skipped and the others
      // start at 5 - 2 = 3. Inside this block d - offset is at least 1, so a given limit never
      // turns into 0, which would mean unlimited.
      int64_t take = limit > 0 ? std::min(limit, d - offset) : 0;
      rows = db.Find<pobj::Region>(defaults, {.offset = offset, .limit = take, .sort = {"f_created_at"}, .order = "desc"},
                                   c.Select);
    }
    // A full page must stop here: the rest would be 0, and the second read would then return every
    // other region.
    if (limit == 0 || static_cast<int64_t>(rows.size()) < limit) {
      Cond others = where;
      others.And(Where("f_is_default <> ?", cmd::kRegionDefault));
      int64_t rest = limit > 0 ? limit - static_cast<int64_t>(rows.size()) : 0;
      auto more = db.Find<pobj::Region>(
          others, {.offset = std::max<int64_t>(0, offset - d), .limit = rest, .sort = {"f_created_at"}, .order = "desc"},
          c.Select);
      rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    out.list = Entities(std::move(rows));
    return out;
  }

  entity::Region Update(const Context& ctx, const cmd::UpdateRegionCmd& c) override {
    // Keeps the timeout within 0 to 2147483647; 0 passes and leaves the stored value alone.
    if (c.RegionTimeout < 0 || c.RegionTimeout > std::numeric_limits<int32_t>::max())
      throw constant::ErrorRegionTimeoutInvalid;
    std::vector<Assign> set;
    if (!c.RegionName.empty()) set.emplace_back("f_name", c.RegionName);
    if (!c.RegionDomain.empty()) set.emplace_back("f_domain", c.RegionDomain);
    if (!c.RegionCName.empty()) set.emplace_back("f_cname", c.RegionCName);
    if (c.RegionTimeout != 0) set.emplace_back("f_timeout", c.RegionTimeout);
    // 0 means not given here too, so this method can only set the flag to a non-zero value.
    if (c.IsDefaultRegion != 0) set.emplace_back("f_is_default", c.IsDefaultRegion);
    auto db = data_.DB(ctx);
    db.UpdateWhere<pobj::Region>(Where("f_id = ?", c.ID), set);
    // Read again so the caller also sees the fields it did not change; an unknown id gives an
    // empty region.
    return Entity(db.Get<pobj::Region>(c.ID));
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<RegionRepo> NewRegionRepo(data::Data& data) { return std::make_unique<regionRepo>(data); }

}  // namespace qv::repo
