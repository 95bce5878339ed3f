/*
 * Stores the pool of assigned domains, draws one at random and reads the sites that use given pool
 * rows. Single-row lookups fold a missing row into an empty entity, so callers test the id instead
 * of an optional. The listing checks its command first and then turns the page filter into a
 * condition and a paging. Both classes hold a reference to the data handle, which must outlive
 * them.
 */
#include "internal/repo/assigned_domain_repo.h"

#include <random>

#include "internal/data/db/paging.h"
#include "internal/repo/node_repo.h"

namespace qv::repo {

namespace {

using data::Cond;
using data::Where;

entity::AssignedDomain Entity(std::optional<pobj::AssignedDomain> row) {
  return row ? entity::AssignedDomain(std::move(*row)) : entity::AssignedDomain();
}

// Needs n of at least 1, because the range runs from 0 to n - 1 and must not be empty. Each thread
// seeds its own engine once, so calls need no lock.
int64_t RandomBelow(int64_t n) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, n - 1)(rng);
}

class assignedDomainRepo final : public AssignedDomainRepo {
 public:
  explicit assignedDomainRepo(data::Data& d) : data_(d) {}

  entity::AssignedDomain Create(const Context& ctx, const std::string& domain) override {
    pobj::AssignedDomain row;
    row.Domain = domain;
    data_.DB(ctx).Insert(row);
    return entity::AssignedDomain(std::move(row));
  }

  void Delete(const Context& ctx, snowflake::SFID id) override { data_.DB(ctx).DeleteById<pobj::AssignedDomain>(id); }

  entity::AssignedDomain Get(const Context& ctx, snowflake::SFID id) override {
    return Entity(data_.DB(ctx).Get<pobj::AssignedDomain>(id));
  }

  entity::AssignedDomain GetByDomain(const Context& ctx, std::string_view domain) override {
    return Entity(data_.DB(ctx).First<pobj::AssignedDomain>(Where("f_domain = ?", domain)));
  }

  entity::AssignedDomain GetRandom(const Context& ctx) override {
    // Count and offset: the same on every engine, unlike each one's random().
    auto db = data_.DB(ctx);
    int64_t n = db.Count<pobj::AssignedDomain>();
    // An empty pool has to return here, before RandomBelow is asked for a number below zero rows.
    if (n == 0) return {};
    // Sorting by id gives every offset one definite row: with 3 rows the offset is 0, 1 or 2.
    data::Paging p{.offset = RandomBelow(n), .limit = 1, .sort = {"f_id"}, .order = "asc"};
    auto rows = db.Find<pobj::AssignedDomain>({}, p);
    // Rows can be deleted between the count and this read. If 3 were counted, offset 2 was drawn
    // and one has gone since, nothing comes back and the answer is an empty record.
    return rows.empty() ? entity::AssignedDomain() : entity::AssignedDomain(std::move(rows.front()));
  }

  ListResult<entity::AssignedDomain> List(const Context& ctx, const cmd::AssignedDomainListCmd& c) override {
    c.Validate();
    const auto& f = c.PageFilter;
    Cond where = data::FilterOf<pobj::AssignedDomain>(&f);
    if (!f.keyword.empty()) where.And(LikeKeyword(pobj::AssignedDomain::Table(), "f_domain", f.keyword));
    data::Paging p;
    // Negative offsets and limits are treated as zero.
    p.offset = f.offset > 0 ? f.offset : 0;
    p.limit = f.limit > 0 ? f.limit : 0;
    if (!f.sort.empty()) {
      // The filter names the column without its prefix: "domain" sorts by "f_domain". The order
      // counts only when a sort is given and defaults to ascending.
      p.sort = {"f_" + f.sort};
      p.order = f.order.empty() ? "asc" : f.order;
    }
    auto page = data_.DB(ctx).List<pobj::AssignedDomain>(where, p);
    ListResult<entity::AssignedDomain> out;
    out.total = page.total;
    out.list.reserve(page.list.size());
    for (auto& r : page.list) out.list.emplace_back(std::move(r));
    return out;
  }

  void Update(const Context& ctx, const cmd::AssignedDomainUpdateCmd& c) override {
    // The domain is written as given, an empty one included, unlike updates that skip empty
    // fields.
    data_.DB(ctx).UpdateWhere<pobj::AssignedDomain>(Where("f_id = ?", c.ID), {{"f_domain", c.Domain}});
  }

 private:
  data::Data& data_;
};

class poolSiteRepo final : public PoolSiteRepo {
 public:
  explicit poolSiteRepo(data::Data& d) : data_(d) {}

  std::vector<pobj::Site> GetSitesByAssignedDomainIDs(const Context& ctx,
                                                      const std::vector<snowflake::SFID>& ids) override {
    // No ids means no sites; returning early also avoids an IN over no values.
    if (ids.empty()) return {};
    // Only these five columns are loaded. The other fields of each Site keep their defaults, so
    // such a row must not be written back as a whole.
    return data_.DB(ctx).Find<pobj::Site>(Where("f_assigned_domain_id IN ?", ids), {},
                                          {"f_id", "f_domain", "f_user_id", "f_assigned_domain_cname",
                                           "f_assigned_domain_id"});
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<AssignedDomainRepo> NewAssignedDomainRepo(data::Data& data) {
  return std::make_unique<assignedDomainRepo>(data);
}

std::unique_ptr<PoolSiteRepo> NewPoolSiteRepo(data::Data& data) { return std::make_unique<poolSiteRepo>(data); }

}  // namespace qv::repo
