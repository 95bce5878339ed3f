/*
 * Stores the page rules of a site and keeps their priorities in sequence. New rules are placed by
 * the caller, who can ask for the highest priority first; moving or removing a rule shifts its
 * neighbours by one. These shifts are separate statements from the move or delete they belong to,
 * so the caller should run them in one transaction carried by the Context. Rule items are stored
 * as JSON text, encoded before any statement is sent.
 */
#include "internal/repo/site_page_rule_repo.h"

#include "internal/constant/errors.h"
#include "internal/data/db/paging.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;
using R = pobj::SitePageRule;

// Returns a fresh value each time, which lets Query overwrite the sort and window of its own copy.
data::Paging ByPriority() { return data::Paging{.sort = {"f_priority"}, .order = "asc"}; }

class sitePageRuleRepo final : public SitePageRuleRepo {
 public:
  explicit sitePageRuleRepo(data::Data& d) : data_(d) {}

  entity::SitePageRule CreatePageRule(const Context& ctx, SFID site_id, int64_t status, int64_t priority,
                                      const std::string& url, const std::vector<entity::PageRule>& items) override {
    R r;
    r.SiteID = site_id;
    r.Status = static_cast<int16_t>(status);
    r.Priority = priority;
    r.URL = url;
    // Encoding comes before the insert, so items that fail to encode leave no row behind.
    try {
      r.Rule = entity::PageRulesToJson(items);
    } catch (const std::exception& e) {
      throw constant::ErrorJsonMarshal.WithDetail(e.what());
    }
    data_.DB(ctx).Insert(r);
    return entity::SitePageRule(std::move(r));
  }

  // Both ids must match, so a rule id from another site deletes nothing. The priorities behind the
  // rule stay as they are; SortPageRuleBeforeDelete closes the gap.
  void DeletePageRule(const Context& ctx, SFID site_id, SFID rule_id) override {
    data_.DB(ctx).Delete<R>(Where("f_id = ? AND f_site_id = ?", rule_id, site_id));
  }

  std::vector<entity::SitePageRule> GetBySiteID(const Context& ctx, SFID site_id) override {
    return Wrap(data_.DB(ctx).Find<R>(Where("f_site_id = ?", site_id), ByPriority()));
  }

  entity::SitePageRule GetBySiteIDAndURL(const Context& ctx, SFID site_id, const std::string& url) override {
    auto r = data_.DB(ctx).First<R>(Where("f_site_id = ? AND f_url = ?", site_id, url));
    return r ? entity::SitePageRule(std::move(*r)) : entity::SitePageRule{};
  }

  // COALESCE turns the NULL that MAX gives for a site without rules into 0, so "highest plus one"
  // starts at 1. The statement is raw SQL and must exclude deleted rows itself.
  int64_t GetMaxPriority(const Context& ctx, SFID site_id) override {
    auto rows = data_.DB(ctx).Select<long long>(
        data::Raw("SELECT COALESCE(MAX(f_priority), 0) FROM t_site_page_rule WHERE f_site_id = ? AND f_deleted_at = 0",
                  site_id));
    return rows.empty() ? 0 : std::get<0>(rows.front());
  }

  int64_t CountBySiteID(const Context& ctx, SFID site_id) override {
    return data_.DB(ctx).Count<R>(Where("f_site_id = ?", site_id));
  }

  entity::SitePageRule GetPageRuleByID(const Context& ctx, SFID site_id, SFID rule_id) override {
    auto r = data_.DB(ctx).First<R>(Where("f_id = ? AND f_site_id = ?", rule_id, site_id));
    return r ? entity::SitePageRule(std::move(*r)) : entity::SitePageRule{};
  }

  ListResult<entity::SitePageRule> Query(const Context& ctx, const cmd::QueryPageRuleCmd& c) override {
    data::Paging paging = ByPriority();
    if (!c.Sort.empty()) {
      // The checked command names one column of the record.
      if (!data::Sortable(R::Table(), c.Sort)) throw constant::ErrorSort;
      paging.sort = {"f_" + c.Sort};
      paging.order = c.Order == "asc" ? "asc" : "desc";
    }
    // Limit 0 means no window, so the offset is dropped with it.
    paging.offset = c.Limit == 0 ? 0 : c.Offset;
    paging.limit = c.Limit;
    Cond where;
    // Without a site id the rules of all sites are listed.
    if (c.ID != 0) where.And(Where("f_site_id = ?", c.ID));
    std::vector<std::string> select;
    for (const auto& s : c.Select) select.push_back(s);
    return ToList<entity::SitePageRule>(data_.DB(ctx).List<R>(where, paging, select));
  }

  // Shifts the rules between the two places, then puts the rule into the free one. With A1 B2 C3
  // D4, moving A from 1 to 3 makes B 1 and C 2, then A 3; D stays. Moving D from 4 to 2 makes B 3
  // and C 4, then D 2. `from` must be the stored priority of the rule, because the shift runs
  // before that is checked.
  void SortPageRule(const Context& ctx, SFID site_id, SFID rule_id, int64_t from, int64_t to) override {
    // 0 stands for "no priority", so it is neither a start nor a target.
    if (from == to || from == 0 || to == 0) return;
    auto db = data_.DB(ctx);
    if (from < to)
      db.UpdateWhere<R>(Where("f_site_id = ? AND f_priority > ? AND f_priority <= ?", site_id, from, to),
                        {Assign("f_priority", data::Raw("f_priority - 1"))});
    else
      db.UpdateWhere<R>(Where("f_site_id = ? AND f_priority >= ? AND f_priority < ?", site_id, to, from),
                        {Assign("f_priority", data::Raw("f_priority + 1"))});
    // After the shift a neighbour can share the priority `from`, so the id is what singles out the
    // moved rule.
    db.UpdateWhere<R>(Where("f_id = ? AND f_site_id = ? AND f_priority = ?", rule_id, site_id, from),
                      {Assign("f_priority", to)});
  }

  // Deleting priority 2 out of 1 to 4 turns 3 into 2 and 4 into 3. The rule at `priority` itself
  // is not touched. Call it once per delete, since a second call would shift again.
  void SortPageRuleBeforeDelete(const Context& ctx, SFID site_id, int64_t priority) override {
    data_.DB(ctx).UpdateWhere<R>(Where("f_site_id = ? AND f_priority > ?", site_id, priority),
                                 {Assign("f_priority", data::Raw("f_priority - 1"))});
  }

  // Writes the priority as given without shifting other rules; SortPageRule does that. c.ID is the
  // site id here.
  void UpdatePageRule(const Context& ctx, const cmd::UpdatePageRuleCmd& c) override {
    std::vector<Assign> set;
    if (c.Status != 0) set.emplace_back("f_status", c.Status);
    if (c.Priority != 0) set.emplace_back("f_priority", c.Priority);
    if (!c.Url.empty()) set.emplace_back("f_url", c.Url);
    // An absent list keeps the stored items, while a present but empty one replaces them.
    if (c.Rule) {
      try {
        set.emplace_back("f_rule", entity::PageRulesToJson(*c.Rule));
      } catch (const std::exception& e) {
        throw constant::ErrorJsonMarshal.WithDetail(e.what());
      }
    }
    // Assigning the column to itself keeps the UPDATE valid when nothing was given, and changes no
    // value.
    if (set.empty()) set.emplace_back("f_status", data::Raw("f_status"));
    data_.DB(ctx).UpdateWhere<R>(Where("f_id = ? AND f_site_id = ?", c.PageRuleID, c.ID), set);
  }

 private:
  static std::vector<entity::SitePageRule> Wrap(std::vector<R> rows) {
    std::vector<entity::SitePageRule> out;
    out.reserve(rows.size());
    for (auto& r : rows) out.emplace_back(std::move(r));
    return out;
  }

  data::Data& data_;
};

}  // namespace

std::unique_ptr<SitePageRuleRepo> NewSitePageRuleRepo(data::Data& data) {
  return std::make_unique<sitePageRuleRepo>(data);
}

}  // namespace qv::repo
