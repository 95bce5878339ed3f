#pragma once
// The assigned-domain entity: the pool row as it is.
#include <utility>

#include "internal/model/pobj/assigned_domain.h"

namespace qv::entity {

struct AssignedDomain : pobj::AssignedDomain {
  AssignedDomain() = default;
  explicit AssignedDomain(pobj::AssignedDomain d) : pobj::AssignedDomain(std::move(d)) {}
};

}  // namespace qv::entity
