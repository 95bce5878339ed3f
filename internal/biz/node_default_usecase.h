/*
 * Reads and changes the stored node defaults. Only a reference to the factory is kept and each
 * call makes its own aggregate, so the factory must outlive the use case.
 */
#pragma once
// The node-defaults use case behind the two admin routes.
#include <cstdint>
#include <string>

#include "internal/biz/aggr/node_default.h"

namespace qv::biz {

// Get fills this by position, so reordering the fields would silently swap values of the same
// type.
struct NodeDefaultGetRes {
  int64_t MemoryUsage = 0;
  int64_t DiskUsage = 0;
  std::string DiskPath;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

class NodeDefaultUseCase {
 public:
  explicit NodeDefaultUseCase(const aggr::NodeDefaultFactory& factory) : factory_(factory) {}

  NodeDefaultGetRes Get(const Context& ctx);
  void Update(const Context& ctx, const cmd::NodeDefaultUpdateCmd& c);

 private:
  const aggr::NodeDefaultFactory& factory_;
};

}  // namespace qv::biz
