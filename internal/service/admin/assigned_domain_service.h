#pragma once
// The administrators' assigned-domain service.
#include "api/admin/assigned_domain/v1/assigned_domain.h"
#include "internal/biz/assigned_domain_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

class AssignedDomainService final : public api::admin::assigned_domain::v1::AssignedDomainServiceHTTPServer {
 public:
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
  biz::AssignedDomainUseCase& uc_;
};

// Puts an AssignedDomainService into the admin registry and adds its five routes.
void RegisterAssignedDomainAdminRoutes(server::http::Handlers& admin, biz::AssignedDomainUseCase& uc);

}  // namespace qv::service::admin
