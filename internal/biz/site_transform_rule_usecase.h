#pragma once
// Transform rules of a site: the site gate, the aggregate, then the push of the site's transform
// part (see site_page_rule_usecase.h).
#include "internal/biz/aggr/rule_push.h"
#include "internal/biz/aggr/transform_rule.h"
#include "internal/biz/res/site_rule.h"

namespace qv::biz {

using snowflake::SFID;

class SiteTransFormRuleUseCase {
 public:
  SiteTransFormRuleUseCase(aggr::SiteRulePush& push, const aggr::SiteTransformFactory& factory)
      : push_(push), factory_(factory) {}

  SFID CreateTransFormRule(const Context& ctx, const cmd::CreateTransFormRuleCmd& c);
  void UpdateTransFormRule(const Context& ctx, const cmd::UpdateTransFormRuleCmd& c);
  void DeleteTransFormRule(const Context& ctx, SFID site_id, SFID rule_id);
  res::QueryTransFormRuleRes QueryTransFormRule(const Context& ctx, const cmd::QueryTransFormRuleCmd& c);
  res::GetTransFormRuleRes GetTransFormRule(const Context& ctx, SFID site_id, SFID rule_id);
  void SiteTransformRuleChange(const Context& ctx, SFID site_id) {
    push_.SiteTransformRuleChange(ctx, site_id, [](const Context&) {});
  }

 private:
  aggr::SiteRulePush& push_;
  const aggr::SiteTransformFactory& factory_;
};

}  // namespace qv::biz
