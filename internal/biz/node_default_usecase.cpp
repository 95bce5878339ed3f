/*
 * Runs both operations on an aggregate made for the call and turns the stored row into the
 * response.
 */
#include "internal/biz/node_default_usecase.h"

namespace qv::biz {

NodeDefaultGetRes NodeDefaultUseCase::Get(const Context& ctx) {
  auto row = factory_.NewNodeDefaultBase()->GetNodeDefault(ctx);
  // Filled by position: the row's Ratio becomes DiskUsage.
  return {row.MemoryUsage, row.Ratio, row.DiskPath, row.CreatedAt, row.UpdatedAt};
}

void NodeDefaultUseCase::Update(const Context& ctx, const cmd::NodeDefaultUpdateCmd& c) {
  factory_.NewNodeDefaultBase()->UpdateNodeDefault(ctx, c);
}

}  // namespace qv::biz
