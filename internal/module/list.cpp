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
  static const std::vector<Entry> list = {
      Make<Settings>("settings", {}),
      Make<Accounts>("accounts", {"settings"}),
      Make<Content>("content", {"accounts"}),
      Make<Money>("money", {"settings", "accounts"}),
      Make<Dns>("dns", {}),
      Make<SiteStore>("site_store", {}),
      Make<Edge>("edge", {"accounts", "dns", "site_store"}),
      Make<Plans>("plans", {"edge"}),
      Make<RuleStore>("rule_store", {}),
      Make<Sites>("sites", {"settings", "accounts", "money", "dns", "edge", "plans", "rule_store", "site_store"}),
      Make<System>("system", {"settings", "sites"}),
      Make<Rules>("rules", {"rule_store", "sites"}),
      Make<DnsRecords>("dns_records", {"dns", "sites"}),
      Make<Certs>("certs", {"settings", "dns", "sites", "edge"}),
      Make<Nodes>("nodes", {"edge", "dns", "sites", "plans", "content", "certs"}),
      Make<Catalogue>("catalogue", {"edge"}),
      Make<Billing>("billing", {"accounts", "money", "plans", "sites", "dns"}),
      Make<Statistics>("statistics", {"accounts", "edge", "dns", "site_store"}),
      Make<SiteApi>("site_api", {"accounts", "edge", "plans", "sites", "certs"}),
      Make<Bootstrap>("bootstrap", {}),
  };
  return list;
}

}  // namespace qv::module
