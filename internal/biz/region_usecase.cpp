/*
 * Serves the region operations: the lookups that must pass before a region is created, list pages
 * joined with nodes and sites, and cache clearing across a region's nodes. Work on the region
 * itself goes to an object from the region factory, while this class adds what spans several
 * stores. Where a read sits in a try block, the cause goes to the log and the caller gets
 * ErrorData; elsewhere an exception passes through unchanged.
 */
#include "internal/biz/region_usecase.h"

#include <unordered_map>

#include "internal/constant/errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/log/log.h"

namespace qv::biz {

namespace {

// Prefers the log text an Error carries over what(). The parameter must stay a reference: a copy
// would be sliced to std::exception and the cast could not succeed.
std::string LogText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

}  // namespace

std::string RegionUseCase::CreateRegion(const Context& ctx, cmd::CreateRegionCmd c) {
  entity::AssignedDomain pooled;
  try {
    pooled = pool_.GetByDomain(ctx, c.RegionDomain);
  } catch (const std::exception& e) {
    log::Error("读取分配域名失败", {{"err", LogText(e)}});
    throw constant::ErrorData;
  }
  // Thrown outside the try block, so the handler cannot turn this refusal into ErrorData. ID 0
  // stands for no match, here and in the two lookups below.
  if (pooled.ID != 0) throw constant::ErrorIsUsedByAssignedDomain;
  auto& store = regions_.Repo();
  if (store.GetByName(ctx, c.RegionName).ID != 0) throw constant::ErrorRegionNameRepeat;
  if (store.GetByDomain(ctx, c.RegionDomain).ID != 0) throw constant::ErrorRegionDomainRepeat;
  // The move comes last because the checks above still read the name and domain from c.
  return std::to_string(regions_.NewRegionBase()->Create(ctx, std::move(c)).ID);
}

res::RegionGetRes RegionUseCase::GetRegion(const Context& ctx, snowflake::SFID id) {
  auto r = regions_.NewRegionBase()->Get(ctx, id);
  return {.ID = r.ID,
          .Name = r.Name,
          .Domain = r.Domain,
          .Timeout = r.Timeout,
          .CName = r.Cname,
          .IsDefaultRegion = r.IsDefault,
          .CreatedAt = r.CreatedAt,
          .UpdatedAt = r.UpdatedAt};
}

void RegionUseCase::UpdateRegion(const Context& ctx, const cmd::UpdateRegionCmd& c) {
  regions_.NewRegionBase()->UpdateRegion(ctx, c);
}

void RegionUseCase::DeleteRegion(const Context& ctx, snowflake::SFID id) {
  regions_.NewRegionBase()->Del(ctx, id, sites_, plans_);
}

repo::ListResult<res::RegionListRes> RegionUseCase::QueryRegion(const Context& ctx, const cmd::QueryRegionCmd& c) {
  repo::ListResult<entity::Region> page;
  try {
    page = regions_.NewRegionBase()->Query(ctx, c);
  } catch (const std::exception& e) {
    log::Error("查询区域失败", {{"err", LogText(e)}});
    throw constant::ErrorData;
  }
  repo::ListResult<res::RegionListRes> out;
  out.total = page.total;
  if (page.total == 0) return out;
  std::vector<snowflake::SFID> ids;
  for (const auto& r : page.list) ids.push_back(r.ID);
  // Keyed by region id, so the loop over the page needs no read per region.
  std::unordered_map<snowflake::SFID, std::vector<std::string>> sites, nodes;
  try {
    for (const auto& s : sites_.GetByRegionIDs(ctx, ids)) sites[s.RegionID].push_back(s.Domain);
    for (const auto& n : nodes_.NewNodeBase()->GetByRegionIDs(ctx, ids)) nodes[n.RegionID].push_back(n.Name);
  } catch (const std::exception& e) {
    log::Error("查询区域的站点和节点失败", {{"err", LogText(e)}});
    throw constant::ErrorData;
  }
  for (const auto& r : page.list) {
    // operator[] yields an empty list for a region absent from a map: two nodes and no sites give
    // CountNode 2 and CountSite 0.
    res::RegionListRes row{.ID = r.ID,
                           .Name = r.Name,
                           .Domain = r.Domain,
                           .Cname = r.Cname,
                           .Timeout = r.Timeout,
                           .IsDefault = r.IsDefault,
                           .Node = nodes[r.ID],
                           .Site = sites[r.ID],
                           .CreatedAt = r.CreatedAt,
                           .UpdatedAt = r.UpdatedAt};
    row.CountNode = static_cast<int64_t>(row.Node.size());
    row.CountSite = static_cast<int64_t>(row.Site.size());
    out.list.push_back(std::move(row));
  }
  return out;
}

void RegionUseCase::ClearRegionCache(const Context& ctx, snowflake::SFID id) {
  auto base = nodes_.NewNodeBase();
  std::vector<entity::Node> nodes;
  try {
    nodes = base->GetByRegionIDDo(ctx, id);
  } catch (const std::exception& e) {
    log::Error("读取区域节点失败", {{"err", LogText(e)}});
    throw constant::ErrorData;
  }
  // Sits after the try block so that this error is not replaced by ErrorData.
  if (nodes.empty()) throw constant::ErrorRegionCacheNotFound;
  std::vector<snowflake::SFID> ids;
  for (const auto& n : nodes) ids.push_back(n.ID);
  base->ClearCacheDo(ctx, ids);
}

}  // namespace qv::biz
