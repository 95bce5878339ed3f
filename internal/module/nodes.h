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

struct Edge;
struct Dns;
struct Sites;
struct Plans;
struct Content;
struct Certs;

struct Nodes final : Module {
  static constexpr std::string_view kName = "nodes";
  using Needs = std::tuple<Edge, Dns, Sites, Plans, Content, Certs>;
  explicit Nodes(Builder<Nodes>& b);

 private:
  std::unique_ptr<biz::NodeUseCase> node_uc_;
  std::unique_ptr<biz::RegionUseCase> region_uc_;
  std::unique_ptr<service::admin::NodeService> admin_nodes_;
  std::unique_ptr<service::admin::RegionService> admin_regions_;
};

}  // namespace qv::module
