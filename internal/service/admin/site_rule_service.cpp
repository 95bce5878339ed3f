/*
 * Translates page rules and transform rules between the API messages and the internal commands and
 * results, and serves their create, update, delete, list and read operations. Creates, updates and
 * lists build a command and validate it, while single reads and deletes check just the two ids.
 * Page rules and transform rules go to separate use cases but follow the same path. Replies mark
 * their lists as set, so an empty result differs from a missing one.
 */
#include "internal/service/admin/site_rule_service.h"

#include "api/admin/site/v1/site_rule.h"
#include "internal/model/cmd/edge_text.h"
#include "internal/constant/errors.h"

namespace qv::service::admin {

namespace rule_v1 = api::common::site::v1;

namespace {

using cmd::ParseIDOrZero;

// Keeps the order and number of items; an item with no setting still yields an entry, with default
// values.
std::vector<entity::PageRule> ToInnerItems(const jsonx::List<rule_v1::PageRule>& items) {
  std::vector<entity::PageRule> out;
  out.reserve(items.size());
  for (const auto& m : items) out.push_back(ToInnerPageRule(m));
  return out;
}

entity::HeadRewriteOneOf ToInnerHead(const rule_v1::HeadRewriteOneOf& h) { return {h.checked, h.name, h.value}; }

// The values are positional: reserved, checked and value for the path, then the same three for the
// query. ToPbGetTransFormRuleRes writes them back in this order.
entity::UrlRewrite ToInnerUrl(const rule_v1::UrlRewrite& u) {
  return {u.path_reserved, u.path_checked, u.path_value, u.query_reserved, u.query_checked, u.query_value};
}

// The site is tested first, so a request lacking both ids reports the site. The caller supplies
// the error for the second id, which lets page rules and transform rules share the check.
void CheckIDs(snowflake::SFID site, snowflake::SFID rule, const Error& rule_empty) {
  if (site == 0) throw constant::ErrorSiteIDEmpty;
  if (rule == 0) throw rule_empty;
}

}  // namespace

// A message item holds its setting as one named member, while the entity has a field for each. A
// lookup gives a pointer just for a member that is present, so the other fields keep their
// defaults. A new setting has to be added both here and in ToPbPageRule, or it is dropped in one
// direction.
entity::PageRule ToInnerPageRule(const rule_v1::PageRule& m) {
  entity::PageRule p;
  const auto& s = m.setting;
  if (auto* v = s.get<"always_https">()) p.always_https = *v;
  if (auto* v = s.get<"auto_https_rewrite">()) p.auto_https_rewrite = *v;
  // The entity takes js, css, html by position, whereas the message in ToPbPageRule is filled as
  // css, html, js.
  if (auto* v = s.get<"auto_minify">()) p.auto_minify = entity::AutoMinify{v->js, v->css, v->html};
  if (auto* v = s.get<"browser_ttl">()) p.browser_ttl = *v;
  if (auto* v = s.get<"cache_level">()) p.cache_level = *v;
  if (auto* v = s.get<"disable_perf">()) p.disable_perf = *v;
  if (auto* v = s.get<"disable_security">()) p.disable_security = *v;
  if (auto* v = s.get<"forwarding_url">()) p.forwarding_url = entity::ForwardingUrl{v->destination_url, v->status_code};
  if (auto* v = s.get<"ip_geolocation_header">()) p.ip_geolocation_header = *v;
  if (auto* v = s.get<"origin_cache_control">()) p.origin_cache_control = *v;
  if (auto* v = s.get<"security_level">()) p.security_level = *v;
  if (auto* v = s.get<"server_side_exclude">()) p.server_side_exclude = *v;
  if (auto* v = s.get<"true_client_ip">()) p.true_client_ip = *v;
  if (auto* v = s.get<"edge_cache_ttl">()) p.edge_cache_ttl = *v;
  return p;
}

rule_v1::PageRule ToPbPageRule(const entity::PageRule& p) {
  // The member present in the stored form (zero values are not stored).
  rule_v1::PageRule m;
  auto& s = m.setting;
  // The first non-zero field in this order wins, and later ones are not reported: with
  // always_https and browser_ttl both non-zero, the reply holds always_https alone. A setting sent
  // as 0 matches no branch and comes back with no member set. The minify and forwarding settings
  // are tested for presence instead, so they appear even when their inner values are zero.
  if (p.always_https != 0) s.set<"always_https">(p.always_https);
  else if (p.auto_https_rewrite != 0) s.set<"auto_https_rewrite">(p.auto_https_rewrite);
  else if (p.auto_minify) s.set<"auto_minify">(rule_v1::AutoMinify{p.auto_minify->css, p.auto_minify->html, p.auto_minify->js});
  else if (p.browser_ttl != 0) s.set<"browser_ttl">(p.browser_ttl);
  else if (p.cache_level != 0) s.set<"cache_level">(p.cache_level);
  else if (p.disable_perf != 0) s.set<"disable_perf">(p.disable_perf);
  else if (p.disable_security != 0) s.set<"disable_security">(p.disable_security);
  else if (p.forwarding_url)
    s.set<"forwarding_url">(rule_v1::ForwardingUrl{p.forwarding_url->destination_url, p.forwarding_url->status_code});
  else if (p.ip_geolocation_header != 0) s.set<"ip_geolocation_header">(p.ip_geolocation_header);
  else if (p.origin_cache_control != 0) s.set<"origin_cache_control">(p.origin_cache_control);
  else if (p.security_level != 0) s.set<"security_level">(p.security_level);
  else if (p.server_side_exclude != 0) s.set<"server_side_exclude">(p.server_side_exclude);
  else if (p.true_client_ip != 0) s.set<"true_client_ip">(p.true_client_ip);
  else if (p.edge_cache_ttl != 0) s.set<"edge_cache_ttl">(p.edge_cache_ttl);
  return m;
}

// The id is that of the site, since the rule does not exist yet. The rule list is always
// converted, so a missing one becomes an empty list.
cmd::CreatePageRuleCmd ToInnerCreatePageRuleReq(const rule_v1::CreatePageRuleRequest& req) {
  return {.ID = ParseIDOrZero(req.id),
          .Status = req.status,
          .Priority = req.priority,
          .PriorityBefore = req.priority_before,
          .Url = req.url,
          .Rule = ToInnerItems(req.rule)};
}

cmd::UpdatePageRuleCmd ToInnerUpdatePageRuleReq(const rule_v1::UpdatePageRuleRequest& req) {
  cmd::UpdatePageRuleCmd c{.ID = ParseIDOrZero(req.id),
                           .PageRuleID = ParseIDOrZero(req.page_rule_id),
                           .Status = req.status,
                           .Priority = req.priority,
                           .PriorityBefore = req.priority_before,
                           .Url = req.url};
  // Assigned just when the request carried the list, even an empty one. This keeps an update that
  // leaves the rules out apart from one that sends them.
  if (req.rule.is_set()) c.Rule = ToInnerItems(req.rule);
  return c;
}

// Paging values are passed on as received; QueryPageRule validates them before use.
cmd::QueryPageRuleCmd ToInnerQueryPageRuleReq(const rule_v1::QueryPageRuleRequest& req) {
  return {.ID = ParseIDOrZero(req.id), .Offset = req.offset, .Limit = req.limit, .Order = req.order, .Sort = req.sort};
}

// Converts a single stored rule, in spite of its name. The list and the single read both use it,
// so they show a rule in the same form.
rule_v1::GetPageRuleResponse ToPbPageRuleListReq(const res::PageRuleRes& r) {
  rule_v1::GetPageRuleResponse m{.page_rule_id = std::to_string(r.ID),
                                 .status = r.Status,
                                 .priority = r.Priority,
                                 .url = r.Url,
                                 .created_at = r.CreatedAt,
                                 .updated_at = r.UpdatedAt};
  // Marked before filling, so a rule without items is sent as an empty list and not as an absent
  // one.
  m.rule.MarkSet();
  for (const auto& i : r.Rule) m.rule.push_back(ToPbPageRule(i));
  return m;
}

// Header and URL rewrites are both copied whatever the rule type says; nothing here checks that
// they match it.
cmd::CreateTransFormRuleCmd ToInnerCreateTransFormRuleReq(const rule_v1::CreateTransFormRuleRequest& req) {
  cmd::CreateTransFormRuleCmd c{.ID = ParseIDOrZero(req.id),
                                .Name = req.name,
                                .Priority = req.priority,
                                .Status = req.status,
                                .MatchRule = req.match_rule,
                                .RuleType = req.rule_type,
                                .MatchList = req.match_list};
  for (const auto& h : req.head_rewrite) c.HeadRewrite.push_back(ToInnerHead(h));
  // The URL rewrite is optional, and when it is absent the command keeps its own default and no
  // blank rewrite is made up.
  if (req.url_rewrite) c.UrlRewrite = ToInnerUrl(*req.url_rewrite);
  return c;
}

// Differs from the create form in carrying the rule's own id beside the site's, and the priority
// the rule had before.
cmd::UpdateTransFormRuleCmd ToInnerUpdateTransFormRuleReq(const rule_v1::UpdateTransFormRuleRequest& req) {
  cmd::UpdateTransFormRuleCmd c{.ID = ParseIDOrZero(req.id),
                                .RuleType = req.rule_type,
                                .TransformID = ParseIDOrZero(req.transform_rule_id),
                                .Name = req.name,
                                .Priority = req.priority,
                                .Status = req.status,
                                .MatchRule = req.match_rule,
                                .PriorityBefore = req.priority_before,
                                .MatchList = req.match_list};
  for (const auto& h : req.head_rewrite) c.HeadRewrite.push_back(ToInnerHead(h));
  if (req.url_rewrite) c.UrlRewrite = ToInnerUrl(*req.url_rewrite);
  return c;
}

cmd::QueryTransFormRuleCmd ToInnerQueryTransFormRuleReq(const rule_v1::QueryTransFormRuleRequest& req) {
  return {.ID = ParseIDOrZero(req.id),
          .Offset = req.offset,
          .Limit = req.limit,
          .Order = req.order,
          .Sort = req.sort,
          .RuleType = req.rule_type};
}

rule_v1::GetTransFormRuleResponse ToPbGetTransFormRuleRes(const res::GetTransFormRuleRes& r) {
  rule_v1::GetTransFormRuleResponse m{.transform_rule_id = std::to_string(r.ID),
                                      .name = r.Name,
                                      .status = r.Status,
                                      .priority = r.Priority,
                                      .rule_type = r.RuleType,
                                      .match_rule = r.MatchRule,
                                      .created_at = r.CreatedAt,
                                      .updated_at = r.UpdatedAt,
                                      .match_list = r.MatchList};
  // The rule type decides which part is shown. Request and response rules carry the header list,
  // set even when empty. Other types carry the URL rewrite if one is stored, and their header list
  // is left unset.
  if (r.RuleType == entity::TransFormTypeRequest || r.RuleType == entity::TransFormTypeResponse) {
    m.head_rewrite.MarkSet();
    for (const auto& h : r.HeadRewrite) m.head_rewrite.push_back({h.checked, h.name, h.value});
  } else if (r.UrlRewrite) {
    const auto& u = *r.UrlRewrite;
    m.url_rewrite = rule_v1::UrlRewrite{u.path_reserved, u.path_checked, u.path_value,
                                        u.query_reserved, u.query_checked, u.query_value};
  }
  return m;
}

// ---- handlers

rule_v1::CreatePageRuleResponse SiteRuleService::CreatePageRule(const Context& ctx,
                                                                const rule_v1::CreatePageRuleRequest& req) {
  auto c = ToInnerCreatePageRuleReq(req);
  c.Validate();
  // The reply is the new rule's id as text, the form in which the other page-rule requests expect
  // it.
  return {std::to_string(page_.CreatePageRule(ctx, c))};
}

jsonx::Empty SiteRuleService::UpdatePageRule(const Context& ctx, const rule_v1::UpdatePageRuleRequest& req) {
  auto c = ToInnerUpdatePageRuleReq(req);
  // Runs before the use case is touched, so a refused update changes nothing.
  c.Validate();
  page_.UpdatePageRule(ctx, c);
  return {};
}

jsonx::Empty SiteRuleService::DeletePageRule(const Context& ctx, const rule_v1::DeletePageRuleRequest& req) {
  const auto site = ParseIDOrZero(req.id), rule = ParseIDOrZero(req.page_rule_id);
  // No command is built for a delete, so this is the only check before the rule is removed. The
  // site id goes along with the rule id to the use case.
  CheckIDs(site, rule, constant::ErrPageRuleIDEmpty);
  page_.DeletePageRule(ctx, site, rule);
  return {};
}

rule_v1::QueryPageRuleResponse SiteRuleService::QueryPageRule(const Context& ctx,
                                                              const rule_v1::QueryPageRuleRequest& req) {
  auto c = ToInnerQueryPageRuleReq(req);
  c.Validate();
  auto r = page_.QueryPageRule(ctx, c);
  // The total comes from the use case and is not the length of the list, which holds a single
  // page.
  rule_v1::QueryPageRuleResponse out{.total = r.Total};
  out.list.MarkSet();
  for (const auto& p : r.List) out.list.push_back(ToPbPageRuleListReq(p));
  return out;
}

rule_v1::GetPageRuleResponse SiteRuleService::GetPageRule(const Context& ctx, const rule_v1::GetPageRuleRequest& req) {
  const auto site = ParseIDOrZero(req.id), rule = ParseIDOrZero(req.page_rule_id);
  // Unreadable ids have become 0 by now and are refused here, so the use case is asked for
  // non-zero ids only.
  CheckIDs(site, rule, constant::ErrPageRuleIDEmpty);
  return ToPbPageRuleListReq(page_.GetPageRule(ctx, site, rule));
}

rule_v1::CreateTransFormRuleResponse SiteRuleService::CreateTransFormRule(
    const Context& ctx, const rule_v1::CreateTransFormRuleRequest& req) {
  auto c = ToInnerCreateTransFormRuleReq(req);
  // Transform rules are validated with the request context, which page rules do not need, so the
  // context has to be passed on here and in the update.
  c.Validate(ctx);
  return {std::to_string(trans_.CreateTransFormRule(ctx, c))};
}

jsonx::Empty SiteRuleService::UpdateTransFormRule(const Context& ctx, const rule_v1::UpdateTransFormRuleRequest& req) {
  auto c = ToInnerUpdateTransFormRuleReq(req);
  c.Validate(ctx);
  trans_.UpdateTransFormRule(ctx, c);
  return {};
}

jsonx::Empty SiteRuleService::DeleteTransFormRule(const Context& ctx, const rule_v1::DeleteTransFormRuleRequest& req) {
  const auto site = ParseIDOrZero(req.id), rule = ParseIDOrZero(req.transform_rule_id);
  // The same check as for page rules, with the transform rule's own error for a missing rule id.
  CheckIDs(site, rule, constant::ErrorTransFormIDEmpty);
  trans_.DeleteTransFormRule(ctx, site, rule);
  return {};
}

rule_v1::QueryTransFormRuleResponse SiteRuleService::QueryTransFormRule(
    const Context& ctx, const rule_v1::QueryTransFormRuleRequest& req) {
  auto c = ToInnerQueryTransFormRuleReq(req);
  c.Validate();
  auto r = trans_.QueryTransFormRule(ctx, c);
  rule_v1::QueryTransFormRuleResponse out{.total = r.Total};
  // Set before the loop so that a page without rows is still sent as a list.
  out.list.MarkSet();
  for (const auto& t : r.List) out.list.push_back(ToPbGetTransFormRuleRes(t));
  return out;
}

rule_v1::GetTransFormRuleResponse SiteRuleService::GetTransFormRule(const Context& ctx,
                                                                    const rule_v1::GetTransFormRuleRequest& req) {
  const auto site = ParseIDOrZero(req.id), rule = ParseIDOrZero(req.transform_rule_id);
  CheckIDs(site, rule, constant::ErrorTransFormIDEmpty);
  // Uses the same conversion as the list, so the choice between header and URL rewrites by rule
  // type applies here as well.
  return ToPbGetTransFormRuleRes(trans_.GetTransFormRule(ctx, site, rule));
}

void RegisterSiteRuleAdminRoutes(server::http::Handlers& h, SiteRuleService& svc) {
  // The routes come from the admin package, while the messages they carry are the common ones. The
  // routes call into svc, so it has to live as long as they are served.
  h.Add(api::admin::site::v1::RegisterSiteRuleServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
