#pragma once
// The region store ("t_region"). Lookups see live rows only and answer an empty region (id 0)
// when nothing matches; store failures throw ErrorData.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/model/entity/region.h"
#include "internal/model/cmd/region.h"
#include "internal/data/db/data.h"
#include "internal/repo/user_repo.h"

namespace qv::repo {

class RegionRepo {
 public:
  virtual ~RegionRepo() = default;
  // Inserts id (a new one when 0), name, domain, timeout, CNAME and default flag.
  virtual entity::Region Create(const Context& ctx, const cmd::CreateRegionCmd& c) = 0;
  // Soft delete; no live row is no error.
  virtual void Delete(const Context& ctx, const cmd::DeleteRegionCmd& c) = 0;
  virtual entity::Region Get(const Context& ctx, const cmd::GetRegionCmd& c) = 0;
  virtual entity::Region GetByDomain(const Context& ctx, std::string_view domain) = 0;
  virtual std::vector<entity::Region> GetByIDs(const Context& ctx, const std::vector<snowflake::SFID>& ids) = 0;
  virtual entity::Region GetByName(const Context& ctx, std::string_view name) = 0;
  // The first live default region by id; none: nullopt.
  virtual std::optional<entity::Region> GetDefault(const Context& ctx) = 0;
  // As GetByIDs: deleted regions are not returned.
  virtual std::vector<entity::Region> GetUnscopedRegionListByIDs(const Context& ctx,
                                                                 const std::vector<snowflake::SFID>& ids) = 0;
  // Id 0: PlainError "缺失区域id".
  virtual bool IsExisted(const Context& ctx, snowflake::SFID id) = 0;
  // Repeats the list checks; keyword on the name, created bounds; without a sort the default
  // region first, then the newest.
  virtual ListResult<entity::Region> Query(const Context& ctx, const cmd::QueryRegionCmd& c) = 0;
  // Writes the non-empty, non-zero values on the live row c.ID (a timeout above 32 bits is
  // ErrorRegionTimeoutInvalid); returns the row as stored afterwards (id 0 when there is none).
  virtual entity::Region Update(const Context& ctx, const cmd::UpdateRegionCmd& c) = 0;
};

std::unique_ptr<RegionRepo> NewRegionRepo(data::Data& data);

}  // namespace qv::repo
