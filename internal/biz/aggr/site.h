#pragma once
// The site aggregate: a site's life (creation with its platform record, plan binding and node
// announcement; deletion; plan and region change; suspension and recovery; full sync; plan
// limits), its nine settings groups, the cache purge, and the name-server check. SiteFactory owns
// the stores' references, the sites' send locks and the background pools; SiteBase keeps no state
// of its own, so one object may serve many operations at once.
//
// Every message about a site goes the one road of site_send.h: a change writes its journal note
// in its own transaction, and once that committed it takes the site's lock, builds its message
// from what is stored then and sends it with no transaction open. f_version is the version the
// next configuration message carries.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <array>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/describe.hpp>

#include "internal/biz/aggr/dns.h"
#include "internal/biz/aggr/site_messenger.h"
#include "internal/biz/aggr/site_send.h"
#include "internal/biz/aggr/site_tasks.h"
#include "internal/data/db/outbox.h"
#include "internal/model/entity/region.h"
#include "internal/model/entity/site.h"
#include "internal/model/entity/site_ats.h"
#include "internal/model/entity/site_settings.h"
#include "internal/model/entity/system.h"
#include "internal/model/cmd/site.h"
#include "internal/model/cmd/site_plan.h"
#include "internal/data/db/data.h"
#include "internal/repo/assigned_domain_repo.h"
#include "internal/repo/dns_record_repo.h"
#include "internal/repo/node_repo.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/system_repo.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace qv::aggr {

using snowflake::SFID;

// The current plan of a site as its nodes need it.
struct SitePlanLimits {
  int64_t PlanType = 0;       // constant::PlanFlow, PlanBandwidth, PlanFree
  int64_t LimitFileSize = 0;  // bytes
  int64_t LimitCacheTTL = 0;  // seconds
  int64_t PlanBandwidth = 0;  // kbps: a bandwidth plan's base bandwidth, a free plan's bandwidth
};

// What the plan binding engine does to the sites it binds (the site aggregate implements it).
class SitePlanSites {
 public:
  virtual ~SitePlanSites() = default;
  virtual void RecoverSite(const Context& ctx, SFID site_id) = 0;
  virtual void NoticeNodePlanChanged(const Context& ctx, const cmd::NoticeNodePlanChangedCmd& c) = 0;
};

// What the site needs of the plan binding engine. Every call joins the Context's transaction. The
// engine is built before the site aggregate, which hands itself in on every binding.
class SitePlanBinder {
 public:
  virtual ~SitePlanBinder() = default;
  // The first binding of a new site (a bandwidth plan is charged to the operator).
  virtual void NewBind(const Context& ctx, SitePlanSites& sites, const cmd::SitePlanBindCmd& c) = 0;
  virtual void UpdateBind(const Context& ctx, SitePlanSites& sites, const cmd::SitePlanUpdateBindCmd& c) = 0;
  // The plan of the site's current binding; throws when there is no binding or no plan.
  virtual SitePlanLimits GetCurrentPlan(const Context& ctx, SFID site_id) = 0;
};

// The page-rule and transform-rule parts of a site's full document.
class SiteRuleSource {
 public:
  virtual ~SiteRuleSource() = default;
  // ErrorJsonUnmarshal when a stored transform rule does not decode.
  virtual entity::SiteRuleAtsParts Parts(const Context& ctx, SFID site_id) = 0;
};

// The name-server state of one domain (also the JSON of the check answers).
struct SiteNsStatusItem {
  int64_t NSStatus = -1;                     // 1 delegated to the platform, -1 not (or unknown)
  std::vector<std::string> NSRecord;         // found, trailing dots removed
  std::vector<std::string> ReplaceNSRecord;  // the platform's name servers
};

// Process-wide, in memory, by site domain; an entry is replaced, never removed.
class SiteNsStatusTable {
 public:
  std::optional<SiteNsStatusItem> Get(const std::string& domain) const;
  void Set(const std::string& domain, SiteNsStatusItem item);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, SiteNsStatusItem> items_;
};

// The kept entry of the site's domain, or -1 with no records and the platform's list.
SiteNsStatusItem GetNsInfo(const SiteNsStatusTable& table, const entity::Site& site,
                           const std::vector<std::string>& platform);
// 1 when both lists hold the same names (exact bytes), else -1. Lists of equal length are left
// sorted ascending.
int64_t CheckNSIsSame(std::vector<std::string>& found, std::vector<std::string>& platform);

struct NsCheckResult {
  SFID SiteID = 0;
  SiteNsStatusItem Item;
};

// The purge's URL rules: an absolute http or https URL whose host (lower case, without its port)
// is the site's domain or a name below it. ErrorUrlIllegal, ErrorUrlSchemeIllegal,
// ErrorUrlHostIllegal, ErrorUrlSelfIllegal.
void CheckClearCacheUrls(std::string_view site_domain, const std::vector<std::string>& urls);

// One NS lookup of a domain: the name servers found (empty: none).
using NsLookup = std::function<std::vector<std::string>(std::string_view domain)>;

struct SiteOptions {
  std::string mgr_domain;  // ats.mgr_domain: its zone is the platform's own
  std::size_t ns_workers = 32;
  std::size_t ns_queue_limit = 1 << 20;
  int ns_attempts = 5;
  std::chrono::milliseconds ns_retry_pause{3000};
  std::string crash_point;  // testing.crash_point when testing is enabled
  // Tests: called at every step of the send road (SiteSend::Step), before each durable write or
  // send and at the crash points; whatever it throws ends the road there.
  std::function<void(std::string_view step)> on_step;
  // Tests: told whenever a send starts waiting for a site's lock or one waited for is let go.
  std::function<void()> on_lock;
};

// The stores and aggregates the site aggregate uses; all outlive the factory.
struct SiteDeps {
  repo::SiteRepo& sites;
  data::TransactionRepo& data;
  SiteMessenger& ats;
  repo::NodeRepo& nodes;
  repo::RegionRepo& regions;
  repo::AssignedDomainRepo& assigned_domains;
  repo::SystemRepo& system;
  repo::DNSRecordOriginRepo& zone_records;
  DNSFactory& dns;
  SitePlanBinder& plans;
  SiteRuleSource& rules;
  data::Outbox& outbox;  // the send journal
};

class SiteBase;

class SiteFactory final : public SitePlanSites {
 public:
  SiteFactory(SiteDeps deps, SiteNsStatusTable& ns_table, NsLookup lookup, SiteOptions opts);
  // Stops the background work (queued checks are dropped, a running pass ends its pauses).
  ~SiteFactory();
  SiteFactory(const SiteFactory&) = delete;
  SiteFactory& operator=(const SiteFactory&) = delete;

  std::unique_ptr<SiteBase> NewSiteBase();

  void RecoverSite(const Context& ctx, SFID site_id) override;
  void NoticeNodePlanChanged(const Context& ctx, const cmd::NoticeNodePlanChangedCmd& c) override;

  // The settings hook of "port_protocol", called inside the transaction that writes it: once it
  // commits, every live site's forwarding rules are re-applied in the background.
  void OnPortProtocolWritten(const Context& tx);
  // The settings hook of "ns_srv": once the transaction commits, a name-server pass runs in the
  // background.
  void OnNameServersWritten(const Context& tx);
  // Blocks until the background work has finished (tests, benchmarks).
  void WaitIdle();

  SiteNsStatusTable& NsTable() { return ns_table_; }
  // Whether the node messenger's broker connection is up now (the repair pass waits while not).
  bool BrokerConnected() const { return d_.ats.Connected(); }
  // Sends waiting for a site's lock or a domain's creation that someone holds (tests).
  size_t BlockedSends() const { return site_locks_.Blocked() + creations_.Blocked(); }

 private:
  friend class SiteBase;
  friend class SiteSend;
  // Runs `work` on the settings pool once `tx` commits; a failure is logged after `failure`.
  void AfterCommit(const Context& tx, std::string_view failure, std::function<void(SiteBase&)> work);
  SiteDeps d_;
  SiteNsStatusTable& ns_table_;
  NsLookup lookup_;
  SiteOptions opts_;
  SiteTaskPool ns_pool_;
  SiteTaskPool port_pool_;
  std::mutex pending_mu_;
  std::unordered_set<std::string> pending_ns_;  // domains queued or being checked
  std::vector<std::string> ns_platform_;        // the latest pass's platform list (pending_mu_)
  // The sites' send locks, and the domains being created (a second creation of a domain waits
  // for the first and is then refused before it sends).
  KeyedLocks<SFID> site_locks_;
  KeyedLocks<std::string> creations_;
  SiteTaskPool ns_walk_{1, 1};  // a pass's walk over the sites: one at a time, one more waiting
};

// What the repair pass made of one site's notes.
enum class RepairResult {
  kDone,          // every note finished
  kFailed,        // the site's notes stay (its document does not build, the database refused)
  kBrokerFailed,  // a send failed: the other sites would fail alike
};

class SiteBase {
 public:
  explicit SiteBase(SiteFactory& f) : f_(f) {}

  // ---- life cycle

  // The site services have drawn a CNAME host unique among the live sites and filled the owner
  // and the region. Refuses a region that does not exist (ErrorRegionNotFound), a live domain
  // (ErrorSiteExist) and a platform name (ErrorIsUsedByAssignedDomain) before any write. Two
  // steps: the check runs the creation's writes (the row, the site CNAME record, the first plan
  // binding) in a transaction that is rolled back, meeting every refusal and building the
  // "AddSite" document (version 1); with no transaction open, "AddSite" goes to every node of the
  // region, and once the broker confirmed it the commit runs the same writes under the id sent,
  // storing version 2. A failure after the send leaves the journal's note and the repair pass
  // sends "RemoveSite". A plan limit that changed meanwhile follows as "PatchSite". After the
  // commit a background name-server check starts. Not inside a caller's transaction.
  entity::Site CreateSiteDO(const Context& ctx, cmd::SiteCreateCmd c);
  // "RemoveSite" to its nodes (none when the region has no node), then in one transaction the soft
  // delete and the removal of the site's platform records. A failure after the send gives the
  // nodes the full document again (repair pass).
  void DeleteSiteDO(const Context& ctx, SFID site_id);
  // Re-binds the plan. A region other than the site's moves the site: under the site's lock the
  // full document goes to the new region's nodes (with its suspension when suspended), `carry`
  // runs with those nodes (the edge certificate), the region column, binding and CNAME record
  // change in one transaction, and the old region's nodes get "RemoveSite". `region` is the
  // target region when the caller has read it (else it is read here).
  void UpdateSitePlanDo(const Context& ctx, const std::optional<entity::Region>& region,
                        const cmd::ChangeSitePlanCmd& c, const std::function<void(const SiteNodes&)>& carry = {});
  // Writes f_is_down (the site's nodes must exist: ErrorSiteNode) and sends the stored state as
  // "Suspend" / "Recover": after the commit of the Context's transaction when there is one (a
  // failure is then logged), else at once (ErrorExecNode; the state stays written).
  void SuspendedSiteDo(const Context& ctx, SFID site_id);
  void RecoverSiteDo(const Context& ctx, SFID site_id);
  // The full document as "UpdateSite" to `nodes` (empty: the site's nodes). With `new_node` it
  // carries the stored version - 1 and leaves it; otherwise the next version, then stored. A
  // site deleted meanwhile gets nothing (ErrorSiteNotExist).
  void SyncSiteConfig(const Context& ctx, SFID site_id, bool new_node, const SiteNodes& nodes);
  // "PatchSite" with the cache part under the given limits.
  // `note`: the plan change's journal note of the site, finished by this send (0: one of its own).
  void NoticeNodePlanChanged(const Context& ctx, const cmd::NoticeNodePlanChangedCmd& c, int64_t note = 0);
  cmd::NoticeNodePlanChangedCmd GetSitePlanInfo(const Context& ctx, SFID site_id);
  // The nodes of the site's region; none: ErrorSiteNode.
  SiteNodes GetNodesBySiteID(const Context& ctx, SFID site_id);

  // ---- lookups for other subsystems
  entity::Site GetSiteByDomain(const Context& ctx, const std::string& domain);
  std::vector<entity::Site> GetSitesByAssignedDomainIDs(const Context& ctx, const std::vector<SFID>& ids);
  // Both lists empty: ErrorData.
  std::vector<entity::Site> GetSitesByUserIDAndSiteID(const Context& ctx, const std::vector<SFID>& user_ids,
                                                      const std::vector<SFID>& site_ids);
  int64_t GetSiteCount(const Context& ctx);

  // ---- settings (the site services have checked the caller and the command)
  // Nodes and plan limits first: a cache change that cannot be sent is not stored.
  void UpdateCacheConfigDO(const Context& ctx, const cmd::UpdateCacheConfigCmd& c);
  // `site` carries the port ranges (GetSystemPortSet) and the stored TLS mode.
  void UpdateProtocolPortDO(const Context& ctx, SFID site_id, cmd::ProtocolPortList list, const entity::Site& site);
  // Every other group (aggr/site_settings.h): stored, then its part of the node document sent.
  template <entity::SettingsRecord R>
  void UpdateSettingsDO(const Context& ctx, const R& c);

  // Checks the command and its URLs against the site's domain, then "CleanCacheForSite".
  void ClearCacheDO(const Context& ctx, const cmd::ClearSiteCacheCmd& c);
  // Re-applies every live site's forwarding rules under the stored ranges, site by site; a site
  // that fails is logged and the others go on. Answers the number of sites that failed.
  int UserPortChangeDo(const Context& ctx);
  // The "port_protocol" setting; missing or unreadable: ErrorSystemPortSet.
  entity::PortProtocol GetSystemPortSet(const Context& ctx);
  // "PatchSite" with the sub-domain part of the proxied records as stored ({} for none).
  void SubDomainChangeDo(const Context& ctx, SFID site_id);

  // The road of a change the nodes must get. `store` runs in a transaction (the caller's when one
  // is open) that also writes the change's note; it answers false when nothing the nodes hold
  // changed (no note, nothing sent). The site must be live (ErrorSiteNotExist). Once committed,
  // under the site's lock, "PatchSite" with the part `build` adds to the stored site goes to the
  // site's nodes (none: ErrorSiteNode) and its version is stored. A site deleted meanwhile:
  // ErrorSiteNotExist, nothing sent. What `build` throws passes unchanged; a failed send or a
  // wait for an earlier change past the Context's deadline is logged under `failure.what` and
  // answers `failure.error`, the change left to the repair pass. Inside a caller's transaction
  // the send follows its commit and a failure is only logged.
  void Change(const Context& ctx, SFID site_id, const SendFailure& failure,
              const std::function<bool(const Context& tx)>& store, const PartBuild& build);

  // ---- name servers
  // The platform's name servers ("ns_srv" split on ","); missing or empty: ErrorGetSystem.
  std::vector<std::string> getSystemNsSet(const Context& ctx);
  // The kept result, no lookup.
  NsCheckResult CheckNSDO(const Context& ctx, SFID site_id);
  // Finishes the journal's notes of one site left by a crash or a failed change (as found once
  // the site's lock is held): "RemoveSite" to the noted regions' nodes when the site is not live or left that region;
  // a changed live site gets its full document ("UpdateSite") with a version above every one
  // sent, and its suspension state when a note asks for it (or it is suspended). The failure's
  // text goes to `error` when given.
  RepairResult RepairSends(const Context& ctx, SFID site_id, std::string* error = nullptr);
  // A fresh lookup for one site, kept in the table.
  NsCheckResult ValidateNS(const Context& ctx, SFID site_id);
  // Reads the first page of sites and the platform list (their failures are thrown), then walks
  // every live site in the background, a page at a time, feeding the check pool a bounded number
  // of checks at once; a domain already queued or being checked is not queued again. A pass while
  // a walk runs waits for it (at most one waits); the walks check against the latest pass's list.
  void NsCheckTask(const Context& ctx);

 private:
  friend class SiteSend;
  entity::Site MustGetSite(const Context& ctx, SFID site_id);
  // After the change's commit: its message on the road (see Change).
  void SendNoted(const Context& ctx, SFID site_id, int64_t note, const SendFailure& failure, const PartBuild& build);
  // Runs `send` now, or after the commit of the Context's transaction (on a new SiteBase, with
  // a bounded Context of its own) with its failure logged under `what`.
  void NowOrAfterCommit(const Context& ctx, std::string_view what,
                        const std::function<void(SiteBase&, const Context&)>& send);
  // The creation's writes: the row (under `id`, 0 draws one), the site CNAME record, the first
  // plan binding.
  entity::Site CreationWrites(const Context& tx, const cmd::SiteCreateCmd& c, const cmd::DomainName& cname,
                              SFID operator_id, SFID id);
  void SetDown(const Context& ctx, SFID site_id, int16_t value);
  void CheckPlatformNames(const Context& ctx, const std::string& domain);
  std::vector<entity::SubMainAtsCmd> ProxiedRecords(const Context& ctx, SFID site_id);
  // The full document of the site as stored.
  entity::UpdateSiteConfigAtsCmd FullDocument(const Context& ctx, const entity::Site& site);
  void CheckDomainNs(const std::string& domain, std::vector<std::string> platform);
  void WalkNs(const Context& ctx, std::vector<std::pair<SFID, std::string>> page);
  std::vector<entity::Site> AllSites(const Context& ctx, std::vector<std::string> columns);

  SiteFactory& f_;
};

}  // namespace qv::aggr
