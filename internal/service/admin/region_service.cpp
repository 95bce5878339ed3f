/*
 * Turns administrators' region requests into commands or ids, checks them and hands them to the
 * region use case, then shapes what comes back into reply messages. Ids cross this boundary as
 * decimal text and are parsed by one helper, so a missing or unreadable id reaches the checks as
 * 0. A check comes before each use-case call, and a failed one leaves by exception, so the use
 * case is not reached. The service keeps no state between calls beyond its reference to the use
 * case.
 */
#include "internal/service/admin/region_service.h"

#include <limits>

#include "internal/model/cmd/edge_text.h"
#include "internal/constant/errors.h"

namespace qv::service::admin {

namespace v1 = api::admin::region::v1;

namespace {

// A missing or unparsable id is 0; one beyond the 64-bit range the nearest bound.
snowflake::SFID ID(const std::string& text) { return snowflake::ToSFIDE(text).id; }

}  // namespace

v1::CreateRegionResponse RegionService::CreateRegion(const Context& ctx, const v1::CreateRegionRequest& req) {
  // The column is 32-bit: a larger time-out is refused, never narrowed.
  if (req.region_timeout < 0 || req.region_timeout > std::numeric_limits<int32_t>::max())
    throw constant::ErrorRegionTimeoutInvalid;
  // RegionID is 0 because a new region has no id yet. The cast of the time-out loses nothing,
  // since the range test above has already refused values outside 0 to 2147483647.
  cmd::CreateRegionCmd c{.RegionID = 0,
                         .RegionName = req.region_name,
                         .RegionDomain = req.region_domain,
                         .RegionTimeout = static_cast<int32_t>(req.region_timeout),
                         .RegionCName = "",
                         .IsDefaultRegion = static_cast<int16_t>(req.is_default_region)};
  c.Validate();
  return {uc_.CreateRegion(ctx, std::move(c))};
}

v1::NullReply RegionService::UpdateRegion(const Context& ctx, const v1::UpdateRegionRequest& req) {
  cmd::UpdateRegionCmd c{.ID = ID(req.id),
                         .RegionName = req.region_name,
                         .RegionDomain = req.region_domain,
                         .RegionTimeout = req.region_timeout,
                         .RegionCName = "",
                         .IsDefaultRegion = static_cast<int16_t>(req.is_default_region)};
  // Tested before Validate so that a missing, unparsable or literal "0" id is reported as
  // ErrorIDIllegal, whatever else is wrong with the request.
  if (c.ID == 0) throw constant::ErrorIDIllegal;
  c.Validate();
  uc_.UpdateRegion(ctx, c);
  return {};
}

jsonx::Empty RegionService::DeleteRegion(const Context& ctx, const v1::DeleteRegionRequest& req) {
  cmd::DeleteRegionCmd c{ID(req.id)};
  c.Validate();
  uc_.DeleteRegion(ctx, c.ID);
  return {};
}

v1::GetRegionResponse RegionService::GetRegion(const Context& ctx, const v1::GetRegionRequest& req) {
  cmd::GetRegionCmd c{ID(req.id)};
  c.Validate();
  auto r = uc_.GetRegion(ctx, c.ID);
  // The id goes out as text because a client that reads JSON numbers as doubles would lose digits
  // above 2^53.
  return {.id = std::to_string(r.ID),
          .region_name = r.Name,
          .region_domain = r.Domain,
          .region_cname = r.CName,
          .region_timeout = r.Timeout,
          .is_default_region = r.IsDefaultRegion,
          .created_at = r.CreatedAt,
          .updated_at = r.UpdatedAt};
}

v1::ListRegionResponse RegionService::ListRegion(const Context& ctx, const v1::ListRegionRequest& req) {
  cmd::QueryRegionCmd c;
  auto& f = c.PageFilter;
  f.offset = req.offset;
  f.limit = req.limit;
  f.sort = req.sort;
  f.order = req.order;
  f.created_from = req.created_from;
  f.created_to = req.created_to;
  f.keyword = req.keyword;
  c.Validate();
  // The filter is copied unchanged, so Validate must run before this query; it is the one check on
  // paging and sorting here.
  auto page = uc_.QueryRegion(ctx, c);
  v1::ListRegionResponse out;
  out.total = page.total;
  for (auto& r : page.list) {
    // Node and Site are moved out of the page, which is why the loop takes a non-const reference.
    // The counts are separate fields and stay readable after the moves.
    v1::List row{.id = std::to_string(r.ID),
                 .region_name = r.Name,
                 .region_domain = r.Domain,
                 .region_cname = r.Cname,
                 .region_timeout = r.Timeout,
                 .is_default_region = r.IsDefault,
                 .node = std::move(r.Node),
                 .site = std::move(r.Site),
                 .count_node = r.CountNode,
                 .count_site = r.CountSite,
                 .created_at = r.CreatedAt,
                 .updated_at = r.UpdatedAt};
    out.list.push_back(std::move(row));
  }
  return out;
}

v1::NullReply RegionService::CacheClear(const Context& ctx, const v1::CacheClearRequest& req) {
  const auto id = ID(req.id);
  // The check sees the parsed number, not the text: an id beyond the 64-bit range is judged as the
  // bound it was clamped to.
  if (!cmd::IsSnowflakeText(id)) throw constant::ErrorIDIllegal;
  uc_.ClearRegionCache(ctx, id);
  return {};
}

void RegisterRegionAdminRoutes(server::http::Handlers& admin, RegionService& svc) {
  admin.Add(v1::RegisterRegionServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
