/*
 * Binds the help article query to its GET path; the same route also serves the labels-only mode.
 */
#include "api/user/help/v1/help.h"

namespace qv::api::user::help::v1 {

std::vector<common::BoundRoute> RegisterHelpServerHTTPServer(HelpServerHTTPServer& srv) {
  using S = HelpServerHTTPServer;
  common::RouteTable<S> t("/api.user.help.v1.HelpServer/", srv);
  t.Get("/api/v1/help/query", "ListHelp", &S::ListHelp);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::help::v1
