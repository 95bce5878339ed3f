/*
 * Keeps a site's transform rules in the database and maintains their order. Each rule belongs to a
 * site and a type, and its priority is a position within that pair, so the statements that shift
 * priorities filter by both. Inserting and deleting do not move the neighbours: the caller picks
 * the new rule's priority, for which GetMaxPriority gives the highest in use, and closes the gap
 * around a deletion with SortTransformRuleBeforeDelete. The rewrite itself is kept as JSON text in
 * one column, whose shape depends on the rule's type.
 */
#include "internal/repo/site_transform_rule_repo.h"

#include "internal/constant/errors.h"
#include "internal/data/db/paging.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;
using R = pobj::SiteTransFormRule;

// The order for reading rules when the caller names no other; GetBySiteIDAndType and
// QueryTransFormRule share it.
data::Paging ByPriority() { return data::Paging{.sort = {"f_priority"}, .order = "asc"}; }

// HTML escaping is off, so characters such as < and & are stored as they were entered. An encoding
// failure becomes ErrorJsonMarshal with the cause as its detail.
template <class T>
std::string Encode(const T& v) {
  try {
    return jsonx::ToJson(v, /*escape_html=*/false);
  } catch (const std::exception& e) {
    throw constant::ErrorJsonMarshal.WithDetail(e.what());
  }
}

std::vector<entity::SiteTransformRule> Wrap(std::vector<R> rows) {
  std::vector<entity::SiteTransformRule> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.emplace_back(std::move(r));
  return out;
}

class siteTransFormRepo final : public SiteTransformRepo {
 public:
  explicit siteTransFormRepo(data::Data& d) : data_(d) {}

  entity::SiteTransformRule CreateTransFormRule(const Context& ctx, const cmd::CreateTransFormRuleCmd& c,
                                                int64_t priority) override {
    R r;
    r.SiteID = c.ID;
    r.Name = c.Name;
    r.Status = static_cast<int16_t>(c.Status);
    r.Priority = priority;
    r.MatchURL = c.MatchRule;
    r.RuleType = static_cast<int16_t>(c.RuleType);
    r.MatchList = c.MatchList;
    // A URL rule without a rewrite stores an encoded default UrlRewrite, so the column holds a
    // JSON document in that case too.
    r.Rule = c.RuleType == entity::TransformTypeUrl ? Encode(c.UrlRewrite.value_or(entity::UrlRewrite{}))
                                                    : Encode(c.HeadRewrite);
    data_.DB(ctx).Insert(r);
    return entity::SiteTransformRule(std::move(r));
  }

  void DeleteTransFormRule(const Context& ctx, SFID site_id, SFID rule_id) override {
    // The site id is part of the condition, so a rule id that belongs to another site matches
    // nothing. The reads and updates of a single rule below do the same.
    data_.DB(ctx).Delete<R>(Where("f_id = ? AND f_site_id = ?", rule_id, site_id));
  }

  std::vector<entity::SiteTransformRule> GetBySiteIDAndType(const Context& ctx, SFID site_id,
                                                            int64_t rule_type) override {
    return Wrap(data_.DB(ctx).Find<R>(Where("f_site_id = ? AND f_rule_type = ?", site_id, rule_type), ByPriority()));
  }

  int64_t GetMaxPriority(const Context& ctx, SFID site_id, int64_t rule_type) override {
    // MAX over no rows is NULL, which COALESCE turns into 0, so the first rule of a pair can take
    // this result plus one. The statement is raw SQL and names the live-row condition itself;
    // without it deleted rules would count.
    auto rows = data_.DB(ctx).Select<long long>(
        data::Raw("SELECT COALESCE(MAX(f_priority), 0) FROM t_site_transform_rule "
                  "WHERE f_site_id = ? AND f_rule_type = ? AND f_deleted_at = 0",
                  site_id, rule_type));
    return rows.empty() ? 0 : std::get<0>(rows.front());
  }

  int64_t CountBySiteID(const Context& ctx, SFID site_id) override {
    return data_.DB(ctx).Count<R>(Where("f_site_id = ?", site_id));
  }

  entity::SiteTransformRule GetTransFormRule(const Context& ctx, SFID site_id, SFID rule_id) override {
    auto r = data_.DB(ctx).First<R>(Where("f_id = ? AND f_site_id = ?", rule_id, site_id));
    return r ? entity::SiteTransformRule(std::move(*r)) : entity::SiteTransformRule{};
  }

  ListResult<entity::SiteTransformRule> QueryTransFormRule(const Context& ctx,
                                                          const cmd::QueryTransFormRuleCmd& c) override {
    data::Paging paging = ByPriority();
    if (!c.Sort.empty()) {
      // The sort key becomes part of a column name, so it must pass the check against the table
      // first; "priority" then sorts by f_priority. An order other than "asc" means descending,
      // including an empty one.
      if (!data::Sortable(R::Table(), c.Sort)) throw constant::ErrorOrder;
      paging.sort = {"f_" + c.Sort};
      paging.order = c.Order == "asc" ? "asc" : "desc";
    }
    // Without a limit there are no pages, so the offset is dropped as well.
    paging.offset = c.Limit == 0 ? 0 : c.Offset;
    paging.limit = c.Limit;
    Cond where;
    if (c.ID != 0) where.And(Where("f_site_id = ?", c.ID));
    if (c.RuleType != 0) where.And(Where("f_rule_type = ?", c.RuleType));
    return ToList<entity::SiteTransformRule>(data_.DB(ctx).List<R>(where, paging, c.Select));
  }

  // Moves one rule and shifts those between by one place. With A1 B2 C3 D4, moving A from 1 to 3
  // lowers B and C to 1 and 2, then sets A to 3. Moving D from 4 to 2 raises B and C to 3 and 4,
  // then sets D to 2. The two statements belong in one transaction, since between them two rules
  // share a priority.
  void SortTransformRule(const Context& ctx, SFID site_id, SFID rule_id, int64_t from, int64_t to,
                         int64_t rule_type) override {
    if (from == to || from == 0 || to == 0) return;
    auto db = data_.DB(ctx);
    if (from < to)
      db.UpdateWhere<R>(Where("f_site_id = ? AND f_rule_type = ? AND f_priority > ? AND f_priority <= ?", site_id,
                              rule_type, from, to),
                        {Assign("f_priority", data::Raw("f_priority - 1"))});
    else
      db.UpdateWhere<R>(Where("f_site_id = ? AND f_rule_type = ? AND f_priority >= ? AND f_priority < ?", site_id,
                              rule_type, to, from),
                        {Assign("f_priority", data::Raw("f_priority + 1"))});
    // After the shift a neighbour may already hold the old priority, so the rule's id is needed to
    // pick out the one to move.
    db.UpdateWhere<R>(
        Where("f_id = ? AND f_site_id = ? AND f_rule_type = ? AND f_priority = ?", rule_id, site_id, rule_type, from),
        {Assign("f_priority", to)});
  }

  // Closes the gap a deletion leaves: removing priority 2 of 1 to 4 turns 3 and 4 into 2 and 3.
  // The rule at the given priority is not touched.
  void SortTransformRuleBeforeDelete(const Context& ctx, SFID site_id, int64_t priority, int64_t rule_type) override {
    data_.DB(ctx).UpdateWhere<R>(
        Where("f_site_id = ? AND f_rule_type = ? AND f_priority > ?", site_id, rule_type, priority),
        {Assign("f_priority", data::Raw("f_priority - 1"))});
  }

  void UpdateTransFormRule(const Context& ctx, const cmd::UpdateTransFormRuleCmd& c) override {
    // An empty text or a 0 means "not given", so this method cannot clear a name or set a number
    // to 0.
    std::vector<Assign> set;
    if (!c.Name.empty()) set.emplace_back("f_name", c.Name);
    if (!c.MatchRule.empty()) set.emplace_back("f_match_url", c.MatchRule);
    if (!c.MatchList.empty()) set.emplace_back("f_match_list", c.MatchList);
    if (c.Status != 0) set.emplace_back("f_status", c.Status);
    if (c.Priority != 0) set.emplace_back("f_priority", c.Priority);
    if (c.RuleType != 0) set.emplace_back("f_rule_type", c.RuleType);
    // The rewrite is stored only when the command also names the type, because the type decides
    // which of the two rewrites goes into the column.
    if ((c.RuleType == entity::TransFormTypeRequest || c.RuleType == entity::TransFormTypeResponse) &&
        !c.HeadRewrite.empty())
      set.emplace_back("f_rule", Encode(c.HeadRewrite));
    if (c.RuleType == entity::TransformTypeUrl && c.UrlRewrite) set.emplace_back("f_rule", Encode(*c.UrlRewrite));
    // With nothing given, the status is assigned to itself, so the statement still has a column to
    // set and changes no rule data.
    if (set.empty()) set.emplace_back("f_status", data::Raw("f_status"));
    data_.DB(ctx).UpdateWhere<R>(Where("f_id = ? AND f_site_id = ?", c.TransformID, c.ID), set);
  }

 private:
  // Not owned; it must outlive the repository.
  data::Data& data_;
};

}  // namespace

std::unique_ptr<SiteTransformRepo> NewSiteTransFormRepo(data::Data& data) {
  return std::make_unique<siteTransFormRepo>(data);
}

}  // namespace qv::repo
