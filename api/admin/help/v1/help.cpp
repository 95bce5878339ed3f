/*
 * Binds the help article handlers to their paths, with the three changes on POST and the listing
 * on GET.
 */
#include "api/admin/help/v1/help.h"

namespace qv::api::admin::help::v1 {

std::vector<common::BoundRoute> RegisterHelpServiceHTTPServer(HelpServiceHTTPServer& srv) {
  using S = HelpServiceHTTPServer;
  // The handler name is put after this prefix, so ListHelp becomes
  // "/api.admin.help.v1.HelpService/ListHelp".
  common::RouteTable<S> t("/api.admin.help.v1.HelpService/", srv);
  t.Post("/api/v1/help/create", "CreateHelp", &S::CreateHelp);
  t.Post("/api/v1/help/update", "UpdateHelp", &S::UpdateHelp);
  t.Post("/api/v1/help/delete", "DeleteHelp", &S::DeleteHelp);
  t.Get("/api/v1/help/query", "ListHelp", &S::ListHelp);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::help::v1
