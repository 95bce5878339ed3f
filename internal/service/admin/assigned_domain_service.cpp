/*
 * Serves the administrators' assigned-domain calls by turning each request into a command,
 * validating it and handing it to the use case. Validate always runs before uc_ is touched, so a
 * command it rejects by throwing never reaches the use case. Ids are text in the API and numbers
 * in the commands.
 */
#include "internal/service/admin/assigned_domain_service.h"

#include "internal/model/cmd/edge_text.h"

namespace qv::service::admin {

namespace v1 = api::admin::assigned_domain::v1;

v1::CreateAssignedDomainResponse AssignedDomainService::CreateAssignedDomain(
    const Context& ctx, const v1::CreateAssignedDomainRequest& req) {
  cmd::AssignedDomainCreateCmd c{.Domain = req.assigned_domain};
  c.Validate();
  return {std::to_string(uc_.Create(ctx, c.Domain).ID)};
}

v1::UpdateAssignedDomainResponse AssignedDomainService::UpdateAssignedDomain(
    const Context& ctx, const v1::UpdateAssignedDomainRequest& req) {
  // The id text is parsed first, so Validate judges the parsed number and not the raw text.
  cmd::AssignedDomainUpdateCmd c{.ID = cmd::ParseIDOrZero(req.id), .Domain = req.assigned_domain};
  c.Validate();
  uc_.Update(ctx, c.ID, c.Domain);
  return {};
}

v1::DeleteAssignedDomainResponse AssignedDomainService::DeleteAssignedDomain(
    const Context& ctx, const v1::DeleteAssignedDomainRequest& req) {
  cmd::AssignedDomainDeleteCmd c{.ID = cmd::ParseIDOrZero(req.id)};
  c.Validate();
  uc_.Delete(ctx, c.ID);
  return {};
}

v1::GetAssignedDomainResponse AssignedDomainService::GetAssignedDomain(const Context& ctx,
                                                                       const v1::GetAssignedDomainRequest& req) {
  cmd::AssignedDomainGetCmd c{.ID = cmd::ParseIDOrZero(req.id)};
  c.Validate();
  auto r = uc_.Get(ctx, c.ID);
  // Filled by position: the order here must follow the field order of GetAssignedDomainResponse.
  return {std::to_string(r.ID), r.AssignedDomain, r.CreatedAt, r.UpdatedAt};
}

v1::ListAssignedDomainResponse AssignedDomainService::ListAssignedDomain(const Context& ctx,
                                                                         const v1::ListAssignedDomainRequest& req) {
  cmd::AssignedDomainListCmd c;
  // Must stay a reference; with a copy the assignments below would never reach c.
  auto& f = c.PageFilter;
  f.offset = req.offset;
  f.limit = req.limit;
  f.sort = req.sort;
  f.order = req.order;
  f.created_from = req.created_from;
  f.created_to = req.created_to;
  f.keyword = req.keyword;
  c.Validate();
  // Passes the whole command, since paging, sorting, keyword and creation-time filters all take
  // part.
  auto res = uc_.List(ctx, c);
  v1::ListAssignedDomainResponse out;
  out.total = res.Total;
  for (const auto& a : res.List) {
    v1::List item;
    item.id = std::to_string(a.Row.ID);
    item.assigned_domain = a.Row.Domain;
    item.count_user = a.CountUser;
    item.count_site = a.CountSite;
    item.user = a.User;
    // Also positional: cname, domain, then user name, one entry for each site of the domain.
    for (const auto& s : a.Site) item.site.push_back({s.Cname, s.Domain, s.UserName});
    item.created_at = a.Row.CreatedAt;
    item.updated_at = a.Row.UpdatedAt;
    out.list.push_back(std::move(item));
  }
  return out;
}

void RegisterAssignedDomainAdminRoutes(server::http::Handlers& admin, AssignedDomainService& svc) {
  admin.Add(v1::RegisterAssignedDomainServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
