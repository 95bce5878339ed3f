#pragma once
// admin.bootstrap.v1: the administrators' console lists.
#include "api/common/bootstrap/v1/bootstrap.h"

namespace qv::api::admin::bootstrap::v1 {

using BootstrapServiceHTTPServer = common::bootstrap::v1::BootstrapServiceHTTPServer;

std::vector<common::BoundRoute> RegisterBootstrapServiceHTTPServer(BootstrapServiceHTTPServer& srv);

}  // namespace qv::api::admin::bootstrap::v1
