/*
 * Declares the HTTP-facing service for a site's page rules and transform rules, with five
 * operations for each kind and ten routes in all. The class implements the listener's server
 * interface over two use cases, one per kind of rule. The free converters below it turn request
 * messages into commands and results into reply messages, and they share no state with the class.
 * A service must be built from both use cases before its routes are registered, since registration
 * takes it by reference.
 */
#pragma once
// The page-rule and transform-rule handlers of the site service. Both listeners serve the same
// handlers; only the operation names differ.
#include "api/common/site/v1/site_rule.h"
#include "internal/biz/site_page_rule_usecase.h"
#include "internal/biz/site_transform_rule_usecase.h"
#include "internal/model/cmd/site_rule.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

class SiteRuleService final : public api::common::site::v1::SiteRuleServiceHTTPServer {
 public:
  SiteRuleService(biz::SitePageRuleUseCase& page, biz::SiteTransFormRuleUseCase& trans) : page_(page), trans_(trans) {}

  api::common::site::v1::CreatePageRuleResponse CreatePageRule(
      const Context& ctx, const api::common::site::v1::CreatePageRuleRequest& req) override;
  // The empty reply has no room for a result code, so a failure cannot be told through the return
  // value.
  jsonx::Empty UpdatePageRule(const Context& ctx, const api::common::site::v1::UpdatePageRuleRequest& req) override;
  jsonx::Empty DeletePageRule(const Context& ctx, const api::common::site::v1::DeletePageRuleRequest& req) override;
  api::common::site::v1::QueryPageRuleResponse QueryPageRule(
      const Context& ctx, const api::common::site::v1::QueryPageRuleRequest& req) override;
  api::common::site::v1::GetPageRuleResponse GetPageRule(const Context& ctx,
                                                         const api::common::site::v1::GetPageRuleRequest& req) override;
  api::common::site::v1::CreateTransFormRuleResponse CreateTransFormRule(
      const Context& ctx, const api::common::site::v1::CreateTransFormRuleRequest& req) override;
  jsonx::Empty UpdateTransFormRule(const Context& ctx,
                                   const api::common::site::v1::UpdateTransFormRuleRequest& req) override;
  jsonx::Empty DeleteTransFormRule(const Context& ctx,
                                   const api::common::site::v1::DeleteTransFormRuleRequest& req) override;
  api::common::site::v1::QueryTransFormRuleResponse QueryTransFormRule(
      const Context& ctx, const api::common::site::v1::QueryTransFormRuleRequest& req) override;
  api::common::site::v1::GetTransFormRuleResponse GetTransFormRule(
      const Context& ctx, const api::common::site::v1::GetTransFormRuleRequest& req) override;

 private:
  // Neither use case is owned: both must outlive the service. The reference members also leave the
  // class without assignment.
  biz::SitePageRuleUseCase& page_;
  biz::SiteTransFormRuleUseCase& trans_;
};

// Message to command and result to message.
cmd::CreatePageRuleCmd ToInnerCreatePageRuleReq(const api::common::site::v1::CreatePageRuleRequest& req);
// Create, update and query requests become commands through these converters, for both kinds of
// rule.
cmd::UpdatePageRuleCmd ToInnerUpdatePageRuleReq(const api::common::site::v1::UpdatePageRuleRequest& req);
cmd::QueryPageRuleCmd ToInnerQueryPageRuleReq(const api::common::site::v1::QueryPageRuleRequest& req);
// Works on a single rule instead of a whole request, and is the reverse direction of ToPbPageRule.
entity::PageRule ToInnerPageRule(const api::common::site::v1::PageRule& m);
// nullopt when the item has no member.
api::common::site::v1::PageRule ToPbPageRule(const entity::PageRule& item);
// Builds a reply in spite of its Req suffix: the result goes in and the GetPageRuleResponse comes
// out.
api::common::site::v1::GetPageRuleResponse ToPbPageRuleListReq(const res::PageRuleRes& r);
cmd::CreateTransFormRuleCmd ToInnerCreateTransFormRuleReq(const api::common::site::v1::CreateTransFormRuleRequest& req);
cmd::UpdateTransFormRuleCmd ToInnerUpdateTransFormRuleReq(const api::common::site::v1::UpdateTransFormRuleRequest& req);
cmd::QueryTransFormRuleCmd ToInnerQueryTransFormRuleReq(const api::common::site::v1::QueryTransFormRuleRequest& req);
api::common::site::v1::GetTransFormRuleResponse ToPbGetTransFormRuleRes(const res::GetTransFormRuleRes& r);

// Adds the ten rule routes of the admin listener; the caller owns svc.
void RegisterSiteRuleAdminRoutes(server::http::Handlers& h, SiteRuleService& svc);

}  // namespace qv::service::admin
