/*
 * Changes a site's own DNS records and keeps the link CNAMEs, the notices and the records held by
 * the nodes in step with them. Add, Update, Delete and SetProxy do their writes inside
 * inTxThenPush, and their callback returns whether the nodes need a new list. A name has its link
 * CNAME while at least one of its records is proxied, so the proxy status must be stored before
 * the links are settled. The remaining public methods only read.
 */
#include "internal/biz/aggr/dns_origin.h"

#include <exception>
#include <string_view>
#include <utility>

#include "internal/biz/aggr/site.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/dns/conflict.h"
#include "pkg/dns/dns.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

using snowflake::SFID;

// Runs fn; a failure comes back with `prefix` in front of its text. A shared error value keeps
// its kind and message for the client and gets the prefix as its log detail.
template <class F>
auto Wrap(std::string_view prefix, F&& fn) -> decltype(fn()) {
  // Nested calls stack their prefixes with the outermost first, so the final text reads as a path
  // down to the cause.
  try {
    return fn();
  } catch (const Error& e) {
    // The detail is extended when there is one; otherwise the message is used, so that the log
    // text does not end at the prefix.
    throw e.WithDetail(std::string(prefix) + (e.detail().empty() ? e.message() : e.detail()));
  } catch (const std::exception& e) {
    // Only the text survives here: the original exception type is replaced by PlainError.
    throw PlainError(std::string(prefix) + e.what());
  }
}

// Add and Delete use this to decide whether a record can matter to the nodes at all; a TXT record,
// for example, causes no push there.
bool Proxyable(dns::Type t) { return t == dns::Type::A || t == dns::Type::AAAA; }

}  // namespace

std::vector<entity::SubMainAtsCmd> ToSubMainAtsCmds(const std::vector<entity::DNSRecordOrigin>& records) {
  std::vector<entity::SubMainAtsCmd> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back({r.Type, r.Name, r.Content});
  return out;
}

// The site and link helpers are made anew for each command object, while the repos and the
// notifier are passed on by reference.
DNSOriginBaseCmd DNSFactory::NewOriginBase(SiteFactory& sites) const {
  return DNSOriginBaseCmd(originRepo, notifier, sites.NewSiteBase(), NewLinkBase(), transactionRepo);
}

DNSOriginBaseCmd::DNSOriginBaseCmd(repo::DNSRecordOriginRepo& origin_repo, repo::DNSNotifier& notifier,
                                   std::unique_ptr<SiteBase> site_base, DNSLinkBaseCmd link_base,
                                   data::TransactionRepo& transaction_repo)
    : originRepo(origin_repo),
      notifier(notifier),
      siteBase(std::move(site_base)),
      linkBase(link_base),
      transactionRepo(transaction_repo) {}

// Destroying or moving siteBase needs the full SiteBase type, which site.h supplies in this place.
DNSOriginBaseCmd::~DNSOriginBaseCmd() = default;
// A step from setProxyTxFn captures `this`, so the object must not be moved while such a step is
// waiting to run.
DNSOriginBaseCmd::DNSOriginBaseCmd(DNSOriginBaseCmd&&) noexcept = default;

// ---- internal steps

entity::Site DNSOriginBaseCmd::getSiteInfo(const Context& ctx, SFID site_id) {
  // The user filter is left empty, so the site is looked up by its ID alone.
  auto sites = Wrap("get site info failed, ", [&] { return siteBase->GetSitesByUserIDAndSiteID(ctx, {}, {site_id}); });
  if (sites.empty()) throw PlainError(constant::plain::SiteNotFound);
  return std::move(sites.front());
}

// Compares the candidate with the site's existing records one by one; a clash surfaces as an
// exception from dns::ConflictCheck. `exclude` lets Update leave out the record being changed,
// which would otherwise be compared with itself.
void DNSOriginBaseCmd::conflictCheck(const Context& ctx, SFID site_id, dns::Type type, const std::string& name,
                                     const std::string& content, const std::vector<SFID>& exclude) {
  cmd::DNSRecordOriginQueryCmd q;
  q.SiteID = site_id;
  q.ExcludeIDs = exclude;
  auto existing = originRepo.Query(ctx, std::move(q));
  const dns::ConflictRecord candidate{type, name, content};
  for (const auto& r : existing.list)
    dns::ConflictCheck(candidate, dns::ConflictRecord{dns::TypeValue(r.Type), r.Name, r.Content});
}

// Proxy status belongs to the group of records with the same site, type and name, not to a single
// record. With two A records for "www", closing one closes both.
void DNSOriginBaseCmd::updateOriginProxy(const Context& ctx, const entity::DNSRecordOrigin& record,
                                         dns::ProxyStatus status) {
  auto group = Wrap("get origin record list failed, ", [&] {
    return originRepo.List(ctx,
                           cmd::DNSRecordOriginListCmd{
                               .SiteID = record.SiteID, .Types = {dns::TypeValue(record.Type)}, .Name = record.Name});
  });
  cmd::DNSRecordOriginSetProxyBatchCmd c{.Proxy = status};
  for (const auto& r : group) c.IDs.push_back(r.ID);
  // The group can be empty if the record has gone since it was read; SetProxy is then not called
  // with an empty ID list.
  if (c.IDs.empty()) return;
  Wrap("set proxy failed, ", [&] { originRepo.SetProxy(ctx, c); });
}

bool DNSOriginBaseCmd::nameProxied(const Context& ctx, SFID site_id, const std::string& name) {
  // Any type: the link CNAME stands for the name, so a proxied AAAA record keeps the link of an
  // A group that was switched off.
  auto proxied = Wrap("query origin record failed, ", [&] {
    return originRepo.List(
        ctx, cmd::DNSRecordOriginListCmd{.SiteID = site_id, .Proxy = dns::ProxyStatus::OPENED, .Name = name});
  });
  return !proxied.empty();
}

// Looks at the stored status, so it must run after the record has been deleted or its group
// closed; before that the name would still count as proxied and keep its link.
void DNSOriginBaseCmd::delLinkCname(const Context& ctx, const entity::Site& site, const std::string& name) {
  if (nameProxied(ctx, site.ID, name)) return;
  Wrap("del link record failed, ", [&] {
    linkBase.Delete(ctx, cmd::DNSRecordLinkDelCmd{.Type = dns::Type::CNAME, .Name = name, .Domain = site.Domain});
  });
}

// Points the name at the site's assigned domain. linkBase.Add returns an existing CNAME of that
// name unchanged, so calling this again for a second proxied record adds nothing.
void DNSOriginBaseCmd::addLinkCname(const Context& ctx, const entity::Site& site, const std::string& name) {
  cmd::DNSRecordLinkAddCmd c;
  c.Type = dns::Type::CNAME;
  c.Name = name;
  c.Domain = site.Domain;
  c.Content = site.AssignedDomainCname;
  c.TTL = dns::DNSDefaultTTL;
  linkBase.Add(ctx, std::move(c));
}

// Works in both directions: the link is added if any record of the name is proxied and removed if
// none is. The caller must have stored the new status first.
void DNSOriginBaseCmd::syncLinkCname(const Context& ctx, const entity::Site& site, const std::string& name) {
  if (nameProxied(ctx, site.ID, name))
    addLinkCname(ctx, site, name);
  else
    Wrap("del link record failed, ", [&] {
      linkBase.Delete(ctx, cmd::DNSRecordLinkDelCmd{.Type = dns::Type::CNAME, .Name = name, .Domain = site.Domain});
    });
}

void DNSOriginBaseCmd::originNotice(const Context& ctx, bool set, const std::string& type, const std::string& name,
                                    const std::string& domain) {
  // Marked as origin data, which sets these notices apart from the ones linkBase sends for the
  // CNAME.
  repo::DNSNoticeInfo info{type, name, domain, repo::DNSDataOrigin};
  if (set)
    notifier.Set(ctx, info);
  else
    notifier.Del(ctx, info);
}

// Splits the change in two: the record and site are read now with `ctx`, and the returned step
// does the writes later with the transaction it is given.
std::function<void(const Context&)> DNSOriginBaseCmd::setProxyTxFn(const Context& ctx, SFID id,
                                                                   dns::ProxyStatus status) {
  auto record = Wrap("get origin data failed, ", [&] { return originRepo.Get(ctx, cmd::DNSRecordOriginGetCmd{id}); });
  if (!record) throw constant::ErrorNotFound.WithDetail("get origin data failed");
  auto site = getSiteInfo(ctx, record->SiteID);
  // The step owns its copies of the record and the site, but uses the repos through `this`, so the
  // command object must outlive it.
  return [this, rec = std::move(*record), site = std::move(site), status](const Context& tx) {
    updateOriginProxy(tx, rec, status);
    // Closing hands the name back to the origin record: the link goes unless another type is still
    // proxied, and the origin record is announced with a Set.
    if (status == dns::ProxyStatus::CLOSED) {
      Wrap("del link cname failed, ", [&] { delLinkCname(tx, site, rec.Name); });
      Wrap("del notice send faield, ", [&] { originNotice(tx, true, rec.Type, rec.Name, site.Domain); });
      return;
    }
    // Opening is the reverse: the origin record is withdrawn before the link CNAME takes its
    // place.
    originNotice(tx, false, rec.Type, rec.Name, site.Domain);
    addLinkCname(tx, site, rec.Name);
  };
}

void DNSOriginBaseCmd::requireNodes(const Context& ctx, SFID site_id) {
  // The node list itself is not used. The call matters for its failure, which throws and so stops
  // the change.
  Wrap("call SubDomainChangeDo failed, ", [&] { siteBase->GetNodesBySiteID(ctx, site_id); });
}

void DNSOriginBaseCmd::inTxThenPush(const Context& ctx, SFID site_id, const std::function<bool(const Context&)>& fn,
                                    bool require_nodes) {
  // The site's row is locked first (SiteBase::Change): one change of a site's zone at a time, so
  // the conflict checks, the link CNAMEs and the pushes of concurrent changes see each other. The
  // proxied list is read under the site's send lock, as stored when it leaves.
  siteBase->Change(
      ctx, site_id, {"同步子域名到节点失败", constant::ErrorExecNode.WithDetail("call SubDomainChangeDo failed")},
      [&](const Context& tx) {
        // The writes come first and report whether a push is needed; only then are the nodes
        // looked up. A failure there leaves through the same callback, so the change and its push
        // fail together.
        const bool push = fn(tx);
        if (push && require_nodes) requireNodes(tx, site_id);
        return push;
      },
      [repo = &originRepo](const Context& at, const entity::Site& site, entity::UpdateSiteConfigAtsCmd& doc) {
        auto records = Wrap("query origin record failed, ", [&] {
          return repo->List(at, cmd::DNSRecordOriginListCmd{.SiteID = site.ID, .Proxy = dns::ProxyStatus::OPENED});
        });
        entity::ToSubDomainAtsCmd(site, ToSubMainAtsCmds(records), doc);
      });
}

// ---- operations

entity::DNSRecordOrigin DNSOriginBaseCmd::Add(const Context& ctx, const cmd::DNSRecordOriginAddCmd& c) {
  entity::DNSRecordOrigin added;
  inTxThenPush(ctx, c.SiteID, [&](const Context& tx) {
    // Runs before the insert, when the new record is not among the stored ones, so nothing has to
    // be excluded.
    conflictCheck(tx, c.SiteID, c.Type, c.Name, c.Content, {});
    auto site = getSiteInfo(tx, c.SiteID);
    // An unproxied record closes a proxied group: the nodes must drop the group's records too.
    const bool closes_group =
        Proxyable(c.Type) && c.Proxy != dns::ProxyStatus::OPENED &&
        !Wrap("query origin record failed, ", [&] {
           return originRepo.List(
               tx, cmd::DNSRecordOriginListCmd{
                       .SiteID = c.SiteID, .Proxy = dns::ProxyStatus::OPENED, .Types = {c.Type}, .Name = c.Name});
         }).empty();
    added = Wrap("add dns origin record failed, ", [&] { return originRepo.Add(tx, c); });
    // Built after the insert and with `tx`, since it reads the new record back by its ID.
    auto step = Wrap("set all proxy pre operate faild, ", [&] { return setProxyTxFn(tx, added.ID, c.Proxy); });
    Wrap("set all proxy operate faild, ", [&] { step(tx); });
    originNotice(tx, true, added.Type, added.Name, site.Domain);
    return closes_group || (c.Proxy == dns::ProxyStatus::OPENED && Proxyable(c.Type));
  });
  // The row was returned by the insert, before the group's status was set, so the status is filled
  // in by hand.
  added.IsProxy = static_cast<int16_t>(c.Proxy);
  return added;
}

entity::DNSRecordOrigin DNSOriginBaseCmd::Update(const Context& ctx, const cmd::DNSRecordOriginUpdateCmd& c) {
  // The old row is kept for its type and name, which are needed for the Del notice and the old
  // link after the update has overwritten them.
  auto old = Wrap("get origin data failed, ", [&] { return originRepo.Get(ctx, cmd::DNSRecordOriginGetCmd{c.ID}); });
  if (!old) throw constant::ErrorNotFound.WithDetail("get origin data failed");
  auto site = getSiteInfo(ctx, old->SiteID);

  entity::DNSRecordOrigin updated;
  inTxThenPush(ctx, site.ID, [&](const Context& tx) {
    conflictCheck(tx, old->SiteID, c.Data.Type, c.Data.Name, c.Data.Content, {old->ID});
    auto row = Wrap("update dns origin record failed, ", [&] { return originRepo.Update(tx, c); });
    // The record can disappear between the first read and this update; that is reported as not
    // found and ends the change.
    if (!row) throw constant::ErrorNotFound.WithDetail("update dns origin record failed");
    updated = std::move(*row);
    // The old type and name are withdrawn and the new ones announced below, so a rename does not
    // leave the old name standing.
    originNotice(tx, false, old->Type, old->Name, site.Domain);
    // The new group takes the new status before the links are settled, so that both names keep
    // their link CNAME exactly while one of their records is proxied.
    updateOriginProxy(tx, updated, c.Data.Proxy);
    originNotice(tx, true, updated.Type, updated.Name, site.Domain);
    // Renaming "www" to "api" removes the link of "www" unless another proxied record still uses
    // that name, and then settles "api".
    if (old->Name != updated.Name) syncLinkCname(tx, site, old->Name);
    syncLinkCname(tx, site, updated.Name);
    // Pushes in every case, even when neither the old nor the new state is proxied.
    return true;
  });
  updated.IsProxy = static_cast<int16_t>(c.Data.Proxy);
  return updated;
}

void DNSOriginBaseCmd::Delete(const Context& ctx, SFID id) {
  auto record = Wrap("get origin data failed, ", [&] { return originRepo.Get(ctx, cmd::DNSRecordOriginGetCmd{id}); });
  if (!record) throw constant::ErrorNotFound.WithDetail("get origin data failed");
  // Taken from the row read above, as the type can no longer be looked up once the record is
  // deleted.
  const bool proxyable = Proxyable(dns::TypeValue(record->Type));
  // The record, its notices, the name's link CNAME and the note of the push to the nodes go
  // together: a delete is never left half done.
  inTxThenPush(
      ctx, record->SiteID,
      [&](const Context& tx) {
        // Comes before delLinkCname, so that this record no longer counts when the name is checked
        // for proxied records.
        Wrap("del origin record failed, ", [&] { originRepo.Del(tx, cmd::DNSRecordOriginDelCmd{.ID = id}); });
        const auto site = getSiteInfo(tx, record->SiteID);
        Wrap("del notice send faield, ", [&] { originNotice(tx, false, record->Type, record->Name, site.Domain); });
        if (proxyable) Wrap("del link cname failed, ", [&] { delLinkCname(tx, site, record->Name); });
        return proxyable;
      },
      /*require_nodes=*/false);
}

void DNSOriginBaseCmd::SetProxy(const Context& ctx, SFID id, dns::ProxyStatus status) {
  // Reads the record and site before the transaction starts; a missing record is refused here
  // without taking the site's lock.
  auto step = setProxyTxFn(ctx, id, status);
  auto record = originRepo.Get(ctx, cmd::DNSRecordOriginGetCmd{id});
  if (!record) throw constant::ErrorNotFound;
  inTxThenPush(ctx, record->SiteID, [&](const Context& tx) {
    // Applies the status to the whole group and settles the link; the push then follows whichever
    // way the status went.
    step(tx);
    return true;
  });
}

repo::ListResult<entity::DNSRecordOrigin> DNSOriginBaseCmd::Query(const Context& ctx, cmd::DNSRecordOriginQueryCmd c) {
  if (c.SiteID > 0) {
    auto site = getSiteInfo(ctx, c.SiteID);
    // The bare domain is stored under the name "@", so searching "example.com" within that site
    // looks for "@". Without a site ID the keyword is used as it is.
    if (c.Keyword == site.Domain) c.Keyword = "@";
  }
  return Wrap("query origin record failed, ", [&] { return originRepo.Query(ctx, std::move(c)); });
}

entity::DNSRecordOrigin DNSOriginBaseCmd::Get(const Context& ctx, SFID id) {
  auto record = Wrap("get origin record failed, ", [&] { return originRepo.Get(ctx, cmd::DNSRecordOriginGetCmd{id}); });
  // A missing record is an error for the caller, never an empty result.
  if (!record) throw constant::ErrorNotFound;
  return std::move(*record);
}

// Covers names with A records only; a name that has just an AAAA or CNAME record is not listed.
std::vector<std::string> DNSOriginBaseCmd::GetNameBySiteID(const Context& ctx, SFID site_id) {
  return originRepo.DistinctNameBySiteIDAndType(ctx, site_id, dns::Type::A);
}

// Takes the address and CNAME records whether proxied or not, and leaves out the other types.
std::vector<entity::DNSRecordOrigin> DNSOriginBaseCmd::SiteDomainList(const Context& ctx, SFID site_id) {
  return originRepo.List(
      ctx, cmd::DNSRecordOriginListCmd{.SiteID = site_id, .Types = {dns::Type::A, dns::Type::AAAA, dns::Type::CNAME}});
}

// Uses the same filter as the list built for the nodes in inTxThenPush, so both must change
// together.
std::vector<entity::DNSRecordOrigin> DNSOriginBaseCmd::SiteProxiedRecords(const Context& ctx, SFID site_id) {
  return Wrap("query origin record failed, ", [&] {
    return originRepo.List(ctx, cmd::DNSRecordOriginListCmd{.SiteID = site_id, .Proxy = dns::ProxyStatus::OPENED});
  });
}

}  // namespace qv::aggr
