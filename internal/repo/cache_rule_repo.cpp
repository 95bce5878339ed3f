/*
 * Keeps the cache rules in the database, running each call on the handle that data_.DB gives for
 * its context. Add, Query and Update run the command's Validate before they touch the store. The
 * two lookups report a miss differently: Get returns an empty optional, while GetByName returns a
 * default-constructed rule.
 */
#include "internal/repo/cache_rule_repo.h"

#include "internal/constant/errors.h"

namespace qv::repo {

namespace {

using data::Cond;
using data::Where;

class cacheRuleRepo final : public CacheRuleRepo {
 public:
  explicit cacheRuleRepo(data::Data& d) : data_(d) {}

  pobj::CacheRule Add(const Context& ctx, cmd::CacheRuleAddCmd c) override {
    c.Validate();
    pobj::CacheRule row;
    row.ID = snowflake::Generate();
    row.Name = c.Name;
    row.Description = c.Description;
    row.SuffixType = c.SuffixType;
    data_.DB(ctx).Insert(row);
    return row;
  }

  std::optional<pobj::CacheRule> Get(const Context& ctx, snowflake::SFID id) override {
    return data_.DB(ctx).Get<pobj::CacheRule>(id);
  }

  pobj::CacheRule GetByName(const Context& ctx, std::string_view name) override {
    try {
      auto row = data_.DB(ctx).First<pobj::CacheRule>(Where("f_name = ?", name));
      return row ? *row : pobj::CacheRule{};
    } catch (const std::exception& e) {
      throw constant::ErrorData.WithDetail(e.what());
    }
  }

  ListResult<pobj::CacheRule> Query(const Context& ctx, const cmd::CacheRuleQueryCmd& c) override {
    c.Validate();
    Cond where;
    data::Paging p{.sort = {"f_created_at"}, .order = "desc"};
    if (c.PageFilter) {
      const auto& f = *c.PageFilter;
      // The keyword is a LIKE pattern of its own: "%" and "_" in it match as wildcards.
      if (!f.keyword.empty()) where.And(Where("f_name LIKE ?", "%" + f.keyword + "%"));
      if (f.created_from != 0) where.And(Where("f_created_at >= ?", f.created_from));
      if (f.created_to != 0) where.And(Where("f_created_at <= ?", f.created_to));
      // Negative offsets and limits are clamped to 0 before they reach the store.
      p.offset = f.offset > 0 ? f.offset : 0;
      p.limit = f.limit > 0 ? f.limit : 0;
      // A requested sort replaces the newest-first default as a whole: sort "name" with no order
      // lists by f_name ascending. An order given without a sort is ignored.
      if (!f.sort.empty()) {
        p.sort = {"f_" + f.sort};
        p.order = f.order.empty() ? "asc" : f.order;
      }
    }
    return ToList<pobj::CacheRule>(data_.DB(ctx).List<pobj::CacheRule>(where, p, c.Select));
  }

  void Update(const Context& ctx, cmd::CacheRuleUpdateCmd c) override {
    c.Validate();
    // All three columns are written together, so c must also carry the values that are meant to
    // stay.
    data_.DB(ctx).UpdateWhere<pobj::CacheRule>(
        Where("f_id = ?", c.ID),
        {{"f_name", c.Name}, {"f_description", c.Description}, {"f_suffix_type", c.SuffixType}});
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<CacheRuleRepo> NewCacheRuleRepo(data::Data& data) { return std::make_unique<cacheRuleRepo>(data); }

}  // namespace qv::repo
