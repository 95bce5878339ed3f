/*
 * Ties six region operations to one server object, with GET for the two reads and POST for the
 * changes and the cache clearing.
 */
#include "api/admin/region/v1/region.h"

namespace qv::api::admin::region::v1 {

std::vector<common::BoundRoute> RegisterRegionServiceHTTPServer(RegionServiceHTTPServer& srv) {
  using S = RegionServiceHTTPServer;
  common::RouteTable<S> t("/api.admin.region.v1.RegionService/", srv);
  t.Post("/api/v1/region/create", "CreateRegion", &S::CreateRegion);
  t.Post("/api/v1/region/update", "UpdateRegion", &S::UpdateRegion);
  t.Post("/api/v1/region/delete", "DeleteRegion", &S::DeleteRegion);
  t.Get("/api/v1/region", "GetRegion", &S::GetRegion);
  // Path and operation name are separate strings, so renaming one leaves the other unchanged.
  t.Get("/api/v1/region/query", "ListRegion", &S::ListRegion);
  t.Post("/api/v1/region/cache/clear", "CacheClear", &S::CacheClear);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::region::v1
