/*
 * Writes link DNS records through linkRepo and tells notifier which type, name and domain changed,
 * so each notice follows the write it reports. Most calls run inside Step, which logs a failure
 * and lets it stop the method, so later writes and notices do not happen. No transaction is opened
 * here: ctx is passed down unchanged, and several methods make more than one write. Challenge
 * records are turned into plain TXT commands and then take the same Add and Delete path as other
 * records.
 */
#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "internal/biz/aggr/dns.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/dns/dns.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

constexpr std::string_view kChallengeLabel = "_acme-challenge";

// Rethrows the captured exception to get at its text; a thrown value that is not a std::exception
// gives the fixed string.
std::string What(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Runs fn; a failure is logged under `log_msg` and rethrown as PlainError("<prefix>: <cause>")
// with the cause nested inside (prefix empty: rethrown as it is).
template <class F>
auto Step(std::string_view log_msg, std::string_view prefix, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    auto cause = What(std::current_exception());
    log::Error(log_msg, {{"err", cause}});
    // A bare throw keeps the original object and type, so callers can still tell error kinds
    // apart.
    if (prefix.empty()) throw;
    // Must stay inside the handler, because throw_with_nested picks up the exception being
    // handled. Prefix "update content" and cause "boom" give "update content: boom".
    std::throw_with_nested(PlainError(fmt::format("{}: {}", prefix, cause)));
  }
}

repo::DNSNoticeInfo Info(std::string type, std::string name, std::string domain) {
  return repo::DNSNoticeInfo{std::move(type), std::move(name), std::move(domain), repo::DNSDataLink};
}

// Matches the whole first label: "_acme-challenge" and "_acme-challenge.www" pass,
// "_acme-challenges" does not. The size test has to come before the index, which would otherwise
// read past the view.
bool IsChallengeName(std::string_view name) {
  return name == kChallengeLabel || (name.starts_with(kChallengeLabel) && name.size() > kChallengeLabel.size() &&
                                     name[kChallengeLabel.size()] == '.');
}

// Keeps the first of each value in its original order, so a, b, a becomes a, b. The set holds
// views into `list`, not into `out`, so growing `out` cannot invalidate them.
std::vector<std::string> Distinct(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  out.reserve(list.size());
  for (const auto& s : list)
    if (seen.insert(s).second) out.push_back(s);
  return out;
}

}  // namespace

entity::DNSRecordLink DNSLinkBaseCmd::Add(const Context& ctx, cmd::DNSRecordLinkAddCmd c) {
  // Zero stands for "not given". Other values, negative ones included, go on to linkRepo as they
  // are.
  if (c.TTL == 0) c.TTL = dns::DNSDefaultTTL;
  if (c.Type == dns::Type::CNAME && !c.Name.empty() && !c.Domain.empty()) {
    // A name carries one CNAME: a second one would make the zone ambiguous.
    auto existing = Step("linkRepo.Get failed", "", [&] {
      return linkRepo.Get(ctx, cmd::DNSRecordLinkGetCmd{.Type = c.Type, .Name = c.Name, .Domain = c.Domain});
    });
    // The stored record wins even when its content differs from the request. Nothing is written,
    // so no notice goes out.
    if (existing) return std::move(*existing);
  }
  auto rec = Step("linkRepo.Add failed", "", [&] { return linkRepo.Add(ctx, c); });
  Step("notifier.Set failed", "", [&] { notifier.Set(ctx, Info(rec.Type, rec.Name, rec.Domain)); });
  return rec;
}

void DNSLinkBaseCmd::Delete(const Context& ctx, const cmd::DNSRecordLinkDelCmd& c) {
  // The lookup ignores c.Contents and only asks whether the name has such a record; Del then
  // applies the contents filter.
  auto found = Step("linkRepo.Get failed", "", [&] {
    return linkRepo.Get(ctx, cmd::DNSRecordLinkGetCmd{.Type = c.Type, .Name = c.Name, .Domain = c.Domain});
  });
  // With nothing stored there is no write and no notice, so deleting twice is harmless.
  if (!found) return;
  Step("linkRepo.Del failed", "", [&] { linkRepo.Del(ctx, c); });
  Step("notifier.Del failed", "", [&] { notifier.Del(ctx, Info(found->Type, found->Name, found->Domain)); });
}

void DNSLinkBaseCmd::AddWithMultiContents(const Context& ctx, cmd::DNSRecordLinkAddWithMultiContents c) {
  c.Contents = Distinct(c.Contents);
  // An empty list ends here, before a notice could announce a change that did not happen.
  if (c.Contents.empty()) return;
  if (c.TTL == 0) c.TTL = dns::DNSDefaultTTL;
  Step("linkRepo.AddBatch failed", "", [&] { linkRepo.AddBatch(ctx, c); });
  // One notice covers the batch, since a notice carries no content: two addresses under one name
  // still send one Set.
  Step("notifier.Set failed", "", [&] { notifier.Set(ctx, Info(dns::TypeName(c.Type), c.Name, c.Domain)); });
}

void DNSLinkBaseCmd::UpdateRegionDomainName(const Context& ctx, const cmd::DNSRecordLinkUpdateCmd& c) {
  const auto& from = c.Condition;
  const auto& to = c.Update;
  // With an empty part the updates below would match every record of a domain.
  if (from.Name.empty() || from.Domain.empty()) throw PlainError(constant::plain::SourceDomainWrong);
  if (to.Name.empty() || to.Domain.empty()) throw PlainError(constant::plain::TargetDomainWrong);
  // CNAME contents hold the full name, so "abcd1234" and "region.net" are joined to
  // "abcd1234.region.net" to find the records that point at it.
  std::string old_full = from.Name + "." + from.Domain;
  std::string new_full = to.Name + "." + to.Domain;

  // Both lists must be read before the updates. Afterwards no row carries the old name or the old
  // content, and there would be nothing to build the notices from.
  auto moved = linkRepo.List(ctx, cmd::DNSRecordLinkListCmd{.Name = from.Name, .Domain = from.Domain});
  auto pointing = linkRepo.List(ctx, cmd::DNSRecordLinkListCmd{.Content = old_full});

  // Renames the region's own records, whatever their type. The TTL is reset as well, so a record
  // that had 1 ends with the default.
  Step("update link failed", "update region domain name", [&] {
    linkRepo.Update(ctx, cmd::DNSRecordLinkUpdateCmd{
                             .Condition = {.Name = from.Name, .Domain = from.Domain},
                             .Update = {.Name = to.Name, .Domain = to.Domain, .TTL = dns::DNSDefaultTTL}});
  });
  Step("update link content failed", "update content", [&] {
    linkRepo.Update(ctx, cmd::DNSRecordLinkUpdateCmd{.Condition = {.Content = old_full},
                                                     .Update = {.Content = new_full, .TTL = dns::DNSDefaultTTL}});
  });
  // A moved record exists under a new name, so the old name gets a Del and the new one a Set, once
  // per record.
  for (const auto& r : moved) {
    Step("send del notice failed", "send del notice failed", [&] { notifier.Del(ctx, Info(r.Type, r.Name, r.Domain)); });
    Step("send set notice failed", "send set notice failed", [&] { notifier.Set(ctx, Info(r.Type, to.Name, to.Domain)); });
  }
  // These records keep their name and only change content, so a Set is enough.
  for (const auto& r : pointing)
    Step("send set notice failed", "send set notice failed", [&] { notifier.Set(ctx, Info(r.Type, r.Name, r.Domain)); });
}

void DNSLinkBaseCmd::DeleteSite(const Context& ctx, const cmd::DNSDeleteSiteCmd& c) {
  c.Validate();
  const std::string assigned = c.AssignedDomain.Full();
  auto records = Step("get site records failed", "get site records failed", [&] {
    return linkRepo.List(ctx, cmd::DNSRecordLinkListCmd{.Domain = c.SiteDomain});
  });
  // Only what this site put there: other link records may share a domain equal to the site's.
  std::vector<entity::DNSRecordLink> owned;
  std::vector<std::string> challenges;
  for (auto& r : records) {
    bool link_cname = r.Type == "CNAME" && r.Content == assigned;
    bool challenge = r.Type == "TXT" && IsChallengeName(r.Name);
    // The name is copied before the record is moved into `owned` on the next line; after the move
    // r.Name could no longer be relied on.
    if (challenge) challenges.push_back(r.Name);
    if (link_cname || challenge) owned.push_back(std::move(r));
  }
  Step("delete site domain records failed", "delete site domain records failed", [&] {
    // One Del by domain and content takes the link CNAMEs under all their names, so it runs once
    // or, when there are none, not at all.
    if (std::any_of(owned.begin(), owned.end(), [](const auto& r) { return r.Type == "CNAME"; }))
      linkRepo.Del(ctx, cmd::DNSRecordLinkDelCmd{.Type = dns::Type::CNAME, .Domain = c.SiteDomain, .Contents = {assigned}});
    // TXT records are deleted name by name. Without a name the filter would also take TXT records
    // that are not challenges, such as "acme".
    for (const auto& name : Distinct(challenges))
      linkRepo.Del(ctx, cmd::DNSRecordLinkDelCmd{.Type = dns::Type::TXT, .Name = name, .Domain = c.SiteDomain});
  });
  for (const auto& r : owned)
    Step("send del notice failed", "send del notice failed", [&] { notifier.Del(ctx, Info(r.Type, r.Name, r.Domain)); });
  Step("delete assigned domain cname failed", "delete assigned domain cname failed", [&] {
    // The CNAME behind the assigned name is addressed by its own name and domain, because the list
    // above covers only SiteDomain.
    linkRepo.Del(ctx, cmd::DNSRecordLinkDelCmd{
                          .Type = dns::Type::CNAME, .Name = c.AssignedDomain.Name, .Domain = c.AssignedDomain.Domain});
  });
  Step("send del siteDomain notice failed", "",
       [&] { notifier.Del(ctx, Info("CNAME", c.AssignedDomain.Name, c.AssignedDomain.Domain)); });
}

void DNSLinkBaseCmd::UpdateNodePublicIP(const Context& ctx, const cmd::DNSUpdateNodePublicIPCmd& c) {
  c.Validate();
  const auto& d = c.Domain;
  // A Del without contents takes all records of that type and name, as DeleteChallenge relies on,
  // so an empty DelIPs must not reach it.
  if (!c.DelIPs.empty())
    Step("delete node public ip failed", "delete node ip", [&] {
      linkRepo.Del(ctx, cmd::DNSRecordLinkDelCmd{.Type = dns::Type::A, .Name = d.Name, .Domain = d.Domain, .Contents = c.DelIPs});
    });
  if (!c.AddIPs.empty())
    Step("add node ip failed", "add node ip failed", [&] {
      linkRepo.AddBatch(ctx, cmd::DNSRecordLinkAddWithMultiContents{.Type = dns::Type::A, .Name = d.Name, .Domain = d.Domain,
                                                                    .TTL = dns::DNSDefaultTTL, .Contents = c.AddIPs});
    });
  // Sent once after both steps, also when addresses were only removed.
  Step("send set notice failed", "send set notice failed", [&] { notifier.Set(ctx, Info("A", d.Name, d.Domain)); });
}

void DNSLinkBaseCmd::UpdateNodeRegion(const Context& ctx, const cmd::DNSUpdateNodeRegionCmd& c) {
  c.Validate();
  const auto& src = c.SrcRegion;
  const auto& dst = c.DstRegion;
  // Only the addresses in c.IPs leave the source region; other addresses under the same name stay.
  // Removing before adding also means that they still exist at the end if both regions are the
  // same.
  Step("delete node region failed", "delete node region failed", [&] {
    linkRepo.Del(ctx, cmd::DNSRecordLinkDelCmd{.Type = dns::Type::A, .Name = src.Name, .Domain = src.Domain, .Contents = c.IPs});
  });
  Step("send del notice failed", "send del notice failed", [&] { notifier.Del(ctx, Info("A", src.Name, src.Domain)); });
  Step("add node region failed", "add node region failed", [&] {
    linkRepo.AddBatch(ctx, cmd::DNSRecordLinkAddWithMultiContents{.Type = dns::Type::A, .Name = dst.Name, .Domain = dst.Domain,
                                                                  .TTL = dns::DNSDefaultTTL, .Contents = c.IPs});
  });
  Step("send set notice failed", "send set notice failed", [&] { notifier.Set(ctx, Info("A", dst.Name, dst.Domain)); });
}

void DNSLinkBaseCmd::UpdateAssignedDomainToRegion(const Context& ctx, const cmd::DNSUpdateAssignedDomainToRegionCmd& c) {
  c.Validate();
  const auto& a = c.AssignedDomain;
  // Only this one CNAME is repointed. Link CNAMEs hold the assigned name as content, so they
  // follow without a change of their own.
  Step("update assigned domain content failed", "update assigned domain content failed", [&] {
    linkRepo.Update(ctx, cmd::DNSRecordLinkUpdateCmd{
                             .Condition = {.Type = dns::Type::CNAME, .Name = a.Name, .Domain = a.Domain},
                             .Update = {.Content = c.RegionDomainName, .TTL = dns::DNSDefaultTTL}});
  });
  Step("send set notice failed", "send set notice failed", [&] { notifier.Set(ctx, Info("CNAME", a.Name, a.Domain)); });
}

entity::DNSRecordLink DNSLinkBaseCmd::AddChallenge(const Context& ctx, std::string_view fqdn, const std::string& domain,
                                                   const std::string& value) {
  std::string name = dns::ChallengeRecordName(fqdn, domain);
  if (name.empty()) throw PlainError(constant::plain::ParamInvalid);
  cmd::DNSRecordLinkAddCmd c;
  c.Type = dns::Type::TXT;
  c.Name = std::move(name);
  c.Domain = domain;
  c.Content = value;
  // Resolvers may cache the token for a minute at most, well below the default TTL.
  c.TTL = 60;
  return Add(ctx, std::move(c));
}

void DNSLinkBaseCmd::DeleteChallenge(const Context& ctx, std::string_view fqdn, const std::string& domain) {
  std::string name = dns::ChallengeRecordName(fqdn, domain);
  if (name.empty()) throw PlainError(constant::plain::ParamInvalid);
  // No contents are given, so all TXT values under the challenge name go together.
  Delete(ctx, cmd::DNSRecordLinkDelCmd{.Type = dns::Type::TXT, .Name = std::move(name), .Domain = domain});
}

}  // namespace qv::aggr
