/*
 * Turns the store's zero-id row into ErrorNotExists, and has an update read the stored row first
 * so that the write carries that row's id.
 */
#include "internal/biz/aggr/node_default.h"

#include "internal/constant/errors.h"

namespace qv::aggr {

entity::NodeDefault NodeDefaultBase::GetNodeDefault(const Context& ctx) {
  auto row = repo_.Get(ctx, cmd::NodeDefaultGetCmd{});
  if (row.ID == 0) throw constant::ErrorNotExists;
  return row;
}

void NodeDefaultBase::UpdateNodeDefault(const Context& ctx, const cmd::NodeDefaultUpdateCmd& c) {
  auto row = GetNodeDefault(ctx);
  cmd::NodeDefaultUpdateCmd on_row = c;
  on_row.ID = row.ID;
  repo_.Update(ctx, on_row);
}

}  // namespace qv::aggr
