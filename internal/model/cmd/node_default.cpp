/*
 * Checks node defaults: presence comes first because the range checks dereference both rates, and
 * 0 is refused, unlike on a node update.
 */
#include "internal/model/cmd/node_default.h"

#include "internal/constant/errors.h"

namespace qv::cmd {

void NodeDefaultUpdateCmd::Validate() const {
  if (!MemoryUsage || !DiskUsage || DiskPath.empty()) throw constant::ErrorEmpty;
  if (*MemoryUsage <= 0 || *MemoryUsage > 100) throw constant::ErrorMemoryUsage;
  if (*DiskUsage <= 0 || *DiskUsage > 100) throw constant::ErrorDiskUsage;
}

}  // namespace qv::cmd
