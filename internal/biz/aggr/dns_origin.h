#pragma once
// DNSOriginBaseCmd: a site's zone records. Every change keeps three things in step: the link
// CNAME of each proxied name (it belongs to the name: it stays while any record of that name is
// proxied), the DNS change notices, and the proxied sub-domain list of the site's nodes.
// Add, Update and SetProxy run in one transaction (joining the caller's) that also writes the note
// of the push to the nodes: their notices and node messages go out after it commits, and a site
// without nodes refuses a change that must reach them (ErrorSiteNode) with nothing stored. Delete
// writes the record, its notices, the link CNAME and the note in one transaction too. The proxied
// list a push carries is read under the site's send lock (SiteBase::Change).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/biz/aggr/dns.h"
#include "internal/model/entity/dns.h"
#include "internal/model/entity/site.h"
#include "internal/model/entity/site_ats.h"
#include "internal/model/cmd/dns.h"
#include "internal/data/db/data.h"
#include "internal/repo/dns_notifier_repo.h"
#include "internal/repo/dns_record_repo.h"
#include "internal/repo/list.h"
#include "pkg/context/context.h"

namespace qv::aggr {

class SiteBase;

class DNSOriginBaseCmd {
 public:
  DNSOriginBaseCmd(repo::DNSRecordOriginRepo& origin_repo, repo::DNSNotifier& notifier,
                   std::unique_ptr<SiteBase> site_base, DNSLinkBaseCmd link_base,
                   data::TransactionRepo& transaction_repo);
  ~DNSOriginBaseCmd();
  DNSOriginBaseCmd(DNSOriginBaseCmd&&) noexcept;
  DNSOriginBaseCmd& operator=(DNSOriginBaseCmd&&) = delete;

  // The command is validated. The proxy group of the new record takes its status.
  entity::DNSRecordOrigin Add(const Context& ctx, const cmd::DNSRecordOriginAddCmd& c);
  entity::DNSRecordOrigin Update(const Context& ctx, const cmd::DNSRecordOriginUpdateCmd& c);
  // Soft delete with its notices and the name's link CNAME; the push to the nodes may still fail.
  void Delete(const Context& ctx, snowflake::SFID id);
  void SetProxy(const Context& ctx, snowflake::SFID id, dns::ProxyStatus status);
  // A keyword equal to the site's domain means the apex ("@").
  repo::ListResult<entity::DNSRecordOrigin> Query(const Context& ctx, cmd::DNSRecordOriginQueryCmd c);
  // ErrorNotFound when no live record has the id.
  entity::DNSRecordOrigin Get(const Context& ctx, snowflake::SFID id);
  // Distinct names of the site's A records, deleted ones included.
  std::vector<std::string> GetNameBySiteID(const Context& ctx, snowflake::SFID site_id);
  // The site's A, AAAA and CNAME records.
  std::vector<entity::DNSRecordOrigin> SiteDomainList(const Context& ctx, snowflake::SFID site_id);
  std::vector<entity::DNSRecordOrigin> SiteProxiedRecords(const Context& ctx, snowflake::SFID site_id);

 private:
  entity::Site getSiteInfo(const Context& ctx, snowflake::SFID site_id);
  void conflictCheck(const Context& ctx, snowflake::SFID site_id, dns::Type type, const std::string& name,
                     const std::string& content, const std::vector<snowflake::SFID>& exclude);
  void updateOriginProxy(const Context& ctx, const entity::DNSRecordOrigin& record, dns::ProxyStatus status);
  bool nameProxied(const Context& ctx, snowflake::SFID site_id, const std::string& name);
  // The name's link CNAME goes when no record of that name is proxied any more.
  void delLinkCname(const Context& ctx, const entity::Site& site, const std::string& name);
  // The name's link CNAME while a record of it is proxied, none otherwise.
  void syncLinkCname(const Context& ctx, const entity::Site& site, const std::string& name);
  void addLinkCname(const Context& ctx, const entity::Site& site, const std::string& name);
  std::function<void(const Context&)> setProxyTxFn(const Context& ctx, snowflake::SFID id, dns::ProxyStatus status);
  // Inside the transaction: the site must have nodes.
  void requireNodes(const Context& ctx, snowflake::SFID site_id);
  // Runs fn in a transaction; when fn answers true the site must have nodes (`require_nodes`),
  // and its proxied list goes to them once the transaction has committed (after the caller's
  // transaction when one is open: a failure is then only logged).
  void inTxThenPush(const Context& ctx, snowflake::SFID site_id, const std::function<bool(const Context&)>& fn,
                    bool require_nodes = true);
  void originNotice(const Context& ctx, bool set, const std::string& type, const std::string& name,
                    const std::string& domain);

  repo::DNSRecordOriginRepo& originRepo;
  repo::DNSNotifier& notifier;
  std::unique_ptr<SiteBase> siteBase;
  DNSLinkBaseCmd linkBase;
  data::TransactionRepo& transactionRepo;
};

// The sub-domain entries of proxied records, in their order.
std::vector<entity::SubMainAtsCmd> ToSubMainAtsCmds(const std::vector<entity::DNSRecordOrigin>& records);

}  // namespace qv::aggr
