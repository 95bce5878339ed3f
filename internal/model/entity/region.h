#pragma once
// The region entity.
#include <string>
#include <utility>

#include "internal/model/pobj/region.h"

namespace qv::entity {

struct Region : pobj::Region {
  Region() = default;
  explicit Region(pobj::Region r) : pobj::Region(std::move(r)) {}

  bool IsDefaultRegion() const { return IsDefault == 1; }
  // The labels of the region CNAME left of its registrable domain (the eight-character label);
  // ErrorRegionCnameHandle when the name cannot be split.
  std::string GetRegionTRD() const;
};

}  // namespace qv::entity
