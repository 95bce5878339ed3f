/*
 * Binds the assigned-domain handlers to their URL paths, with the three changes on POST and the
 * two reads on GET.
 */
#include "api/admin/assigned_domain/v1/assigned_domain.h"

namespace qv::api::admin::assigned_domain::v1 {

std::vector<common::BoundRoute> RegisterAssignedDomainServiceHTTPServer(AssignedDomainServiceHTTPServer& srv) {
  using S = AssignedDomainServiceHTTPServer;
  // The prefix ends in a slash because the handler name is put after it, which gives operations
  // such as "/api.admin.assigned_domain.v1.AssignedDomainService/GetAssignedDomain".
  common::RouteTable<S> t("/api.admin.assigned_domain.v1.AssignedDomainService/", srv);
  t.Post("/api/v1/assigned_domain/create", "CreateAssignedDomain", &S::CreateAssignedDomain);
  t.Post("/api/v1/assigned_domain/update", "UpdateAssignedDomain", &S::UpdateAssignedDomain);
  t.Post("/api/v1/assigned_domain/delete", "DeleteAssignedDomain", &S::DeleteAssignedDomain);
  t.Get("/api/v1/assigned_domain", "GetAssignedDomain", &S::GetAssignedDomain);
  t.Get("/api/v1/assigned_domain/query", "ListAssignedDomain", &S::ListAssignedDomain);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::assigned_domain::v1
