#pragma once
// Every route of the two listeners, registered from the object graph's domains in the listeners'
// order. The service and the tests fill their registries through these, so both serve one set.
#include "internal/biz/graph/accounts.h"
#include "internal/biz/graph/catalogue.h"
#include "internal/biz/graph/certs.h"
#include "internal/biz/graph/content.h"
#include "internal/biz/graph/dns.h"
#include "internal/biz/graph/edge.h"
#include "internal/biz/graph/plans.h"
#include "internal/biz/graph/money.h"
#include "internal/biz/graph/settings.h"
#include "internal/biz/graph/rules.h"
#include "internal/biz/graph/sites.h"
#include "internal/biz/graph/statistics.h"
#include "internal/server/http/handlers.h"
#include "pkg/clock/clock.h"

namespace qv::service {

struct Domains {
  graph::Accounts& accounts;
  graph::Settings& settings;
  graph::Edge& edge;
  const Clock& clock;
  graph::Content& content;
  graph::Money& money;
  graph::Plans& plans;
  graph::Dns& dns;
  graph::Sites& sites;
  graph::Billing* billing = nullptr;  // the bill and billing-task routes when set
  graph::Certs* certs = nullptr;      // the certificate routes when set
  graph::Statistics* statistics = nullptr;  // the statistics routes when set
  graph::Rules* rules = nullptr;            // the page-rule and transform-rule routes when set
  graph::Catalogue* catalogue = nullptr;    // the cache and compress rule routes when set
};

// Accounts, user groups, settings, the local recovery route, then the edge pool and node defaults,
// then announcements, help articles and packages (with the plain upload route).
void RegisterAdminRoutes(server::http::Handlers& admin, const Domains& d);
// The customer account routes, then help articles and announcements.
void RegisterUserRoutes(server::http::Handlers& user, const Domains& d);

}  // namespace qv::service
