#pragma once
// The node and region routes: their life cycles reach the DNS records, the sites on the nodes,
// the plans of a region, the node software and the sites' edge certificates.
#include <memory>

#include "internal/biz/node_usecase.h"
#include "internal/biz/region_usecase.h"
#include "internal/module/module.h"
#include "internal/service/admin/node_service.h"
#include "internal/service/admin/region_service.h"

namespace qv::module {

struct Nodes final : Module {
  explicit Nodes(Builder& b);

  std::unique_ptr<biz::NodeUseCase> node_uc;
  std::unique_ptr<biz::RegionUseCase> region_uc;
  std::unique_ptr<service::admin::NodeService> admin_nodes;
  std::unique_ptr<service::admin::RegionService> admin_regions;
};

}  // namespace qv::module
