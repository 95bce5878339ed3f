#pragma once
// A help article as stored.
#include <utility>

#include "internal/model/pobj/help.h"

namespace qv::entity {

struct Help : pobj::Help {
  Help() = default;
  explicit Help(pobj::Help h) : pobj::Help(std::move(h)) {}
};

}  // namespace qv::entity
