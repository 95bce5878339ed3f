#pragma once
// The DNS aggregates: DNSFactory, the one holder of the DNS stores and the notifier, and
// DNSLinkBaseCmd, the only writer of the platform's link records (site CNAME records, node A
// records, link CNAMEs of proxied names, DNS-01 challenge TXT records). No operation opens a
// transaction of its own: each joins the caller's, and its notices go out after that commits.
#include <string>
#include <string_view>

#include "internal/model/entity/dns.h"
#include "internal/model/cmd/dns.h"
#include "internal/data/db/data.h"
#include "internal/repo/dns_notifier_repo.h"
#include "internal/repo/dns_record_repo.h"

namespace qv::aggr {

class DNSOriginBaseCmd;  // dns_origin.h
class SiteFactory;

class DNSLinkBaseCmd {
 public:
  DNSLinkBaseCmd(repo::DNSRecordLinkRepo& link_repo, repo::DNSNotifier& notifier)
      : linkRepo(link_repo), notifier(notifier) {}

  // One record (TTL 0 stored as 600) and a Set notice. A CNAME whose type, name and domain already
  // exist is not added again: the existing record is returned and nothing is sent.
  entity::DNSRecordLink Add(const Context& ctx, cmd::DNSRecordLinkAddCmd c);
  // The records of one type, name and domain (all, or those with the listed contents) and a Del
  // notice; a set without live records is left alone and nothing is sent.
  void Delete(const Context& ctx, const cmd::DNSRecordLinkDelCmd& c);
  // One record per distinct content (first occurrence kept, TTL 0 stored as 600) and one Set.
  void AddWithMultiContents(const Context& ctx, cmd::DNSRecordLinkAddWithMultiContents c);
  // Moves the records of a region CNAME (Condition name and domain) to the new label and domain
  // (Update name and domain), repoints every record whose content was the old CNAME, TTL 600;
  // a Del and Set pair per moved record and a Set per repointed record.
  void UpdateRegionDomainName(const Context& ctx, const cmd::DNSRecordLinkUpdateCmd& c);
  // Removes what the site owns: the link CNAMEs in its domain pointing at its assigned CNAME, its
  // DNS-01 challenge records, and its site CNAME record; a Del notice for each.
  void DeleteSite(const Context& ctx, const cmd::DNSDeleteSiteCmd& c);
  void UpdateNodePublicIP(const Context& ctx, const cmd::DNSUpdateNodePublicIPCmd& c);
  void UpdateNodeRegion(const Context& ctx, const cmd::DNSUpdateNodeRegionCmd& c);
  void UpdateAssignedDomainToRegion(const Context& ctx, const cmd::DNSUpdateAssignedDomainToRegionCmd& c);

  // The DNS-01 challenge record of `fqdn` (e.g. "_acme-challenge.www.example.co.uk.") inside the
  // domain under validation, TTL 60; its removal. A host outside the domain is refused.
  entity::DNSRecordLink AddChallenge(const Context& ctx, std::string_view fqdn, const std::string& domain,
                                     const std::string& value);
  void DeleteChallenge(const Context& ctx, std::string_view fqdn, const std::string& domain);

 private:
  repo::DNSRecordLinkRepo& linkRepo;
  repo::DNSNotifier& notifier;
};

class DNSFactory {
 public:
  DNSFactory(repo::DNSRecordOriginRepo& origin_repo, repo::DNSRecordLinkRepo& link_repo, repo::DNSNotifier& notifier,
             data::TransactionRepo& transaction_repo)
      : originRepo(origin_repo), linkRepo(link_repo), notifier(notifier), transactionRepo(transaction_repo) {}

  DNSLinkBaseCmd NewLinkBase() const { return DNSLinkBaseCmd(linkRepo, notifier); }
  // The zone-record aggregate over a new SiteBase of `sites` (defined in dns_origin.cpp).
  DNSOriginBaseCmd NewOriginBase(SiteFactory& sites) const;

 private:
  repo::DNSRecordOriginRepo& originRepo;
  repo::DNSRecordLinkRepo& linkRepo;
  repo::DNSNotifier& notifier;
  data::TransactionRepo& transactionRepo;
};

}  // namespace qv::aggr
