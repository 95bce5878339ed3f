#pragma once
// The region use case behind the admin region routes.
#include <string>

#include "internal/biz/aggr/node.h"
#include "internal/biz/aggr/plan.h"
#include "internal/biz/aggr/region.h"
#include "internal/biz/res/region.h"
#include "internal/repo/assigned_domain_repo.h"
#include "internal/repo/site_repo.h"

namespace qv::biz {

class RegionUseCase {
 public:
  RegionUseCase(const aggr::RegionFactory& regions, repo::AssignedDomainRepo& pool, repo::SiteRepo& sites,
                const aggr::NodeFactory& nodes, const aggr::PlanFactory& plans)
      : regions_(regions), pool_(pool), sites_(sites), nodes_(nodes), plans_(plans) {}

  // Refuses a pool domain, a live name or domain, and a domain a live site holds (ErrorIsUsedBySite);
  // answers the new id.
  std::string CreateRegion(const Context& ctx, cmd::CreateRegionCmd c);
  res::RegionGetRes GetRegion(const Context& ctx, snowflake::SFID id);
  void UpdateRegion(const Context& ctx, const cmd::UpdateRegionCmd& c);
  void DeleteRegion(const Context& ctx, snowflake::SFID id);
  // One page with each region's node names and site domains (two batch reads).
  repo::ListResult<res::RegionListRes> QueryRegion(const Context& ctx, const cmd::QueryRegionCmd& c);
  // "CleanCacheForNode" to every node of the region; none: ErrorRegionCacheNotFound.
  void ClearRegionCache(const Context& ctx, snowflake::SFID id);

 private:
  const aggr::RegionFactory& regions_;
  repo::AssignedDomainRepo& pool_;
  repo::SiteRepo& sites_;
  const aggr::NodeFactory& nodes_;
  const aggr::PlanFactory& plans_;
};

}  // namespace qv::biz
