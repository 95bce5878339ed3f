/*
 * Puts an HTTP-facing shell around the assigned-domain use case: each override takes a request
 * context and a typed request message and hands back the matching reply message. The service keeps
 * no data of its own beyond a reference to the use case, so construction order matters: use case
 * first, then the service, then the call that registers its routes.
 */
#pragma once
// The administrators' assigned-domain service.
#include "api/admin/assigned_domain/v1/assigned_domain.h"
#include "internal/biz/assigned_domain_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

class AssignedDomainService final : public api::admin::assigned_domain::v1::AssignedDomainServiceHTTPServer {
 public:
  // Explicit, so a use case is not silently converted into a service where one is expected.
  explicit AssignedDomainService(biz::AssignedDomainUseCase& uc) : uc_(uc) {}

  api::admin::assigned_domain::v1::CreateAssignedDomainResponse CreateAssignedDomain(
      const Context& ctx, const api::admin::assigned_domain::v1::CreateAssignedDomainRequest& req) override;
  api::admin::assigned_domain::v1::DeleteAssignedDomainResponse DeleteAssignedDomain(
      const Context& ctx, const api::admin::assigned_domain::v1::DeleteAssignedDomainRequest& req) override;
  api::admin::assigned_domain::v1::GetAssignedDomainResponse GetAssignedDomain(
      const Context& ctx, const api::admin::assigned_domain::v1::GetAssignedDomainRequest& req) override;
  api::admin::assigned_domain::v1::ListAssignedDomainResponse ListAssignedDomain(
      const Context& ctx, const api::admin::assigned_domain::v1::ListAssignedDomainRequest& req) override;
  api::admin::assigned_domain::v1::UpdateAssignedDomainResponse UpdateAssignedDomain(
      const Context& ctx, const api::admin::assigned_domain::v1::UpdateAssignedDomainRequest& req) override;

 private:
  // Not owned. The use case must outlive this object, and the reference cannot be pointed at
  // another one later.
  biz::AssignedDomainUseCase& uc_;
};

// Adds to the admin registry the routes of the AssignedDomainService (the caller owns it): five routes.
void RegisterAssignedDomainAdminRoutes(server::http::Handlers& admin, AssignedDomainService& svc);

}  // namespace qv::service::admin
