#pragma once
// Every route of the two listeners, registered from the object graph's domains in the listeners'
// order. The service and the tests fill their registries through these, so both serve one set.
#include "internal/biz/graph/accounts.h"
#include "internal/biz/graph/edge.h"
#include "internal/biz/graph/settings.h"
#include "internal/server/http/handlers.h"
#include "pkg/clock/clock.h"

namespace qv::service {

struct Domains {
  graph::Accounts& accounts;
  graph::Settings& settings;
  graph::Edge& edge;
  const Clock& clock;
};

// Accounts, user groups, settings, the local recovery route, then the edge pool and node defaults.
void RegisterAdminRoutes(server::http::Handlers& admin, const Domains& d);
// The customer account routes.
void RegisterUserRoutes(server::http::Handlers& user, const Domains& d);

}  // namespace qv::service
