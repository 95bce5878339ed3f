#pragma once
// A node software package as stored.
#include <utility>

#include "internal/model/pobj/version.h"

namespace qv::entity {

struct Version : pobj::Version {
  Version() = default;
  explicit Version(pobj::Version v) : pobj::Version(std::move(v)) {}

  bool IsNewest() const { return Newest == 1; }
};

}  // namespace qv::entity
