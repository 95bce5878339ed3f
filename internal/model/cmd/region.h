#pragma once
// Commands of the region store with their checks.
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"

namespace qv::cmd {

inline constexpr size_t kRegionNameMaxLength = 20;
inline constexpr size_t kRegionDomainMaxBytes = 61;
// Region default flag.
inline constexpr int16_t kRegionDefault = 1;
inline constexpr int16_t kRegionNotDefault = -1;

struct CreateRegionCmd {
  snowflake::SFID RegionID = 0;  // ignored: create assigns the id
  std::string RegionName;
  std::string RegionDomain;
  int32_t RegionTimeout = 0;
  std::string RegionCName;  // ignored by callers: create generates it
  int16_t IsDefaultRegion = 0;

  // Removes all white space from name and domain (kept); first failure thrown.
  void Validate();
};

struct UpdateRegionCmd {
  snowflake::SFID ID = 0;
  std::string RegionName;
  std::string RegionDomain;
  int64_t RegionTimeout = 0;
  std::string RegionCName;  // set by the update when the domain changes
  int16_t IsDefaultRegion = 0;

  void Validate();
};

struct GetRegionCmd {
  snowflake::SFID ID = 0;
  void Validate() const;
};

struct DeleteRegionCmd {
  snowflake::SFID ID = 0;
  void Validate() const;
};

struct QueryRegionCmd {
  paging::PageFilter PageFilter;
  std::vector<std::string> Select;

  // sort "", "created_at", "name" or "domain"; order "", "asc" or "desc"; limit at most 500.
  void Validate() const;
};

}  // namespace qv::cmd
