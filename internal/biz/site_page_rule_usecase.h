#pragma once
// Page rules of a site: every operation first loads the site and checks the caller (administrator
// or owner); every change is pushed to the site's nodes once committed, and a failed push answers
// the request while the change stays.
#include "internal/biz/aggr/page_rule.h"
#include "internal/biz/aggr/rule_push.h"
#include "internal/biz/res/site_rule.h"

namespace qv::biz {

using snowflake::SFID;

class SitePageRuleUseCase {
 public:
  SitePageRuleUseCase(aggr::SiteRulePush& push, const aggr::SitePageRuleFactory& factory)
      : push_(push), factory_(factory) {}

  SFID CreatePageRule(const Context& ctx, const cmd::CreatePageRuleCmd& c);
  void UpdatePageRule(const Context& ctx, const cmd::UpdatePageRuleCmd& c);
  void DeletePageRule(const Context& ctx, SFID site_id, SFID rule_id);
  res::QueryPageRuleRes QueryPageRule(const Context& ctx, const cmd::QueryPageRuleCmd& c);
  res::PageRuleRes GetPageRule(const Context& ctx, SFID site_id, SFID rule_id);
  void SitePageRuleChange(const Context& ctx, SFID site_id) {
    push_.SitePageRuleChange(ctx, site_id, [](const Context&) {});
  }

 private:
  void CheckEdgeCacheTTL(const std::vector<entity::PageRule>& items, int64_t limit);

  aggr::SiteRulePush& push_;
  const aggr::SitePageRuleFactory& factory_;
};

}  // namespace qv::biz
