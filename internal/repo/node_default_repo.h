#pragma once
// The node-defaults store ("t_node_default"): one live row.
#include <memory>

#include "internal/model/entity/node_default.h"
#include "internal/model/cmd/node_default.h"
#include "internal/data/db/data.h"

namespace qv::repo {

class NodeDefaultRepo {
 public:
  virtual ~NodeDefaultRepo() = default;
  // The live row with the lowest id; id 0 when there is none. Store failures: ErrorData.
  virtual entity::NodeDefault Get(const Context& ctx, const cmd::NodeDefaultGetCmd& c) = 0;
  // Runs the command's checks, then writes the three values on the live row c.ID.
  virtual void Update(const Context& ctx, const cmd::NodeDefaultUpdateCmd& c) = 0;
};

std::unique_ptr<NodeDefaultRepo> NewNodeDefaultRepo(data::Data& data);

}  // namespace qv::repo
