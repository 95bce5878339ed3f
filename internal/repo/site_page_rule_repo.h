#pragma once
// The page-rule store ("t_site_page_rule", soft-deleted): every method joins the Context's
// transaction and sees live rows only. A lookup that finds nothing answers an empty rule (id 0).
// Database failures throw ErrorData.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/model/entity/rule_page.h"
#include "internal/model/cmd/site_rule.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"

namespace qv::repo {

using snowflake::SFID;

class SitePageRuleRepo {
 public:
  virtual ~SitePageRuleRepo() = default;
  // ErrorJsonMarshal when the items do not encode.
  virtual entity::SitePageRule CreatePageRule(const Context& ctx, SFID site_id, int64_t status, int64_t priority,
                                              const std::string& url, const std::vector<entity::PageRule>& items) = 0;
  virtual void DeletePageRule(const Context& ctx, SFID site_id, SFID rule_id) = 0;
  // By priority ascending.
  virtual std::vector<entity::SitePageRule> GetBySiteID(const Context& ctx, SFID site_id) = 0;
  virtual entity::SitePageRule GetBySiteIDAndURL(const Context& ctx, SFID site_id, const std::string& url) = 0;
  virtual int64_t GetMaxPriority(const Context& ctx, SFID site_id) = 0;
  virtual int64_t CountBySiteID(const Context& ctx, SFID site_id) = 0;
  virtual entity::SitePageRule GetPageRuleByID(const Context& ctx, SFID site_id, SFID rule_id) = 0;
  // Sort and order from the checked command; without a sort, by priority ascending; limit and
  // offset apply when not 0.
  virtual ListResult<entity::SitePageRule> Query(const Context& ctx, const cmd::QueryPageRuleCmd& c) = 0;
  // The move of rule_id from priority `from` to `to` among the site's rules.
  virtual void SortPageRule(const Context& ctx, SFID site_id, SFID rule_id, int64_t from, int64_t to) = 0;
  // Every rule of the site behind `priority` moves up by one.
  virtual void SortPageRuleBeforeDelete(const Context& ctx, SFID site_id, int64_t priority) = 0;
  // Given values only: status and priority when not 0, url when not empty, items when present.
  virtual void UpdatePageRule(const Context& ctx, const cmd::UpdatePageRuleCmd& c) = 0;
};

std::unique_ptr<SitePageRuleRepo> NewSitePageRuleRepo(data::Data& data);

}  // namespace qv::repo
