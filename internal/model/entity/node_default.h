#pragma once
// The node-defaults entity: the stored row as it is.
#include <utility>

#include "internal/model/pobj/node_default.h"

namespace qv::entity {

struct NodeDefault : pobj::NodeDefault {
  NodeDefault() = default;
  explicit NodeDefault(pobj::NodeDefault d) : pobj::NodeDefault(std::move(d)) {}
};

}  // namespace qv::entity
