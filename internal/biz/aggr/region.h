#pragma once
// The region aggregate: creation with the region CNAME and the default flag, changes (a domain
// change moves the region's DNS records in the same transaction), deletion with its refusals.
#include <memory>

#include "internal/biz/aggr/assigned_domain.h"
#include "internal/biz/aggr/dns.h"
#include "internal/biz/aggr/node.h"
#include "internal/biz/aggr/plan.h"
#include "internal/model/entity/region.h"
#include "internal/model/cmd/region.h"
#include "internal/data/db/data.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_repo.h"

namespace qv::aggr {

class RegionBase {
 public:
  RegionBase(repo::RegionRepo& regions, data::TransactionRepo& data, const NodeFactory& nodes, const DNSFactory& dns,
             SiteDomainHolds& sites)
      : regions_(regions), data_(data), nodes_(nodes), dns_(dns), sites_(sites) {}

  // ErrorRegionNotFound when no live region has the id.
  entity::Region Get(const Context& ctx, SFID id);
  // ErrorIsUsedBySite when a live site holds the domain; then in one transaction: the first
  // region becomes the default whatever c says; a new default takes the flag from the old one.
  // Failures: ErrorData.
  entity::Region Create(const Context& ctx, cmd::CreateRegionCmd c);
  // A new domain held by a live site: ErrorIsUsedBySite.
  void UpdateRegion(const Context& ctx, cmd::UpdateRegionCmd c);
  // Refuses the default region and a region used by sites, nodes or non-free plans bound to it.
  entity::Region Del(const Context& ctx, SFID id, repo::SiteRepo& sites, const PlanFactory& plans);
  // Inside the update's transaction: renames the A records of the region's nodes and repoints the
  // site CNAME records at the new CNAME.
  void UpdateRegionCnameHandler(const Context& tx, const entity::Region& stored, const cmd::UpdateRegionCmd& c);

  repo::ListResult<entity::Region> Query(const Context& ctx, const cmd::QueryRegionCmd& c) {
    return regions_.Query(ctx, c);
  }
  bool IsExisted(const Context& ctx, SFID id) { return regions_.IsExisted(ctx, id); }
  std::optional<entity::Region> GetDefault(const Context& ctx) { return regions_.GetDefault(ctx); }
  std::vector<entity::Region> GetByIDs(const Context& ctx, const std::vector<SFID>& ids) {
    return regions_.GetByIDs(ctx, ids);
  }
  std::vector<entity::Region> GetUnscopedRegionListByIDs(const Context& ctx, const std::vector<SFID>& ids) {
    return regions_.GetUnscopedRegionListByIDs(ctx, ids);
  }

 private:
  repo::RegionRepo& regions_;
  data::TransactionRepo& data_;
  const NodeFactory& nodes_;
  const DNSFactory& dns_;
  SiteDomainHolds& sites_;
};

class RegionFactory {
 public:
  RegionFactory(repo::RegionRepo& regions, data::TransactionRepo& data, const NodeFactory& nodes, const DNSFactory& dns,
                SiteDomainHolds& sites)
      : regions_(regions), data_(data), nodes_(nodes), dns_(dns), sites_(sites) {}
  std::unique_ptr<RegionBase> NewRegionBase() const {
    return std::make_unique<RegionBase>(regions_, data_, nodes_, dns_, sites_);
  }
  repo::RegionRepo& Repo() const { return regions_; }

 private:
  repo::RegionRepo& regions_;
  data::TransactionRepo& data_;
  const NodeFactory& nodes_;
  const DNSFactory& dns_;
  SiteDomainHolds& sites_;
};

}  // namespace qv::aggr
