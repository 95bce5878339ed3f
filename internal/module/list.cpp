/*
 * Fixes the build order of the service's modules. Each entry is only a recipe, so nothing is built
 * until Modules walks the list.
 */
#include "internal/module/accounts.h"
#include "internal/module/billing.h"
#include "internal/module/bootstrap.h"
#include "internal/module/catalogue.h"
#include "internal/module/certs.h"
#include "internal/module/content.h"
#include "internal/module/dns.h"
#include "internal/module/dns_records.h"
#include "internal/module/edge.h"
#include "internal/module/module.h"
#include "internal/module/money.h"
#include "internal/module/nodes.h"
#include "internal/module/plans.h"
#include "internal/module/rule_store.h"
#include "internal/module/rules.h"
#include "internal/module/settings.h"
#include "internal/module/site_api.h"
#include "internal/module/site_store.h"
#include "internal/module/sites.h"
#include "internal/module/statistics.h"
#include "internal/module/system.h"

namespace qv::module {

const std::vector<Entry>& ServiceModules() {
  // Built once, on the first call, and shared by reference afterwards. A module must stand after
  // all it needs: Catalogue needs Edge, and Edge needs Accounts, Dns and SiteStore, so those three
  // come before Edge. A misplaced entry compiles but makes CheckOrder throw at start.
  static const std::vector<Entry> list = {
      Make<Settings>(),
      Make<Accounts>(),
      Make<Content>(),
      Make<Money>(),
      Make<Dns>(),
      Make<SiteStore>(),
      Make<Edge>(),
      Make<Plans>(),
      Make<RuleStore>(),
      Make<Sites>(),
      Make<System>(),
      Make<Rules>(),
      Make<DnsRecords>(),
      Make<Certs>(),
      Make<Nodes>(),
      Make<Catalogue>(),
      Make<Billing>(),
      Make<Statistics>(),
      Make<SiteApi>(),
      Make<Bootstrap>(),
  };
  return list;
}

}  // namespace qv::module
