#pragma once
// The node-defaults aggregate.
#include <memory>

#include "internal/model/entity/node_default.h"
#include "internal/model/cmd/node_default.h"
#include "internal/repo/node_default_repo.h"

namespace qv::aggr {

class NodeDefaultBase {
 public:
  explicit NodeDefaultBase(repo::NodeDefaultRepo& repo) : repo_(repo) {}

  // The stored row; ErrorNotExists when there is none.
  entity::NodeDefault GetNodeDefault(const Context& ctx);
  // Writes the command's values on the stored row (the command's id is not used).
  void UpdateNodeDefault(const Context& ctx, const cmd::NodeDefaultUpdateCmd& c);

 private:
  repo::NodeDefaultRepo& repo_;
};

class NodeDefaultFactory {
 public:
  explicit NodeDefaultFactory(repo::NodeDefaultRepo& repo) : repo_(repo) {}
  std::unique_ptr<NodeDefaultBase> NewNodeDefaultBase() const { return std::make_unique<NodeDefaultBase>(repo_); }

 private:
  repo::NodeDefaultRepo& repo_;
};

}  // namespace qv::aggr
