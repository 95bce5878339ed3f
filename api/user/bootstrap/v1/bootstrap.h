#pragma once
// user.bootstrap.v1: the customers' console lists.
#include "api/common/bootstrap/v1/bootstrap.h"

namespace qv::api::user::bootstrap::v1 {

using BootstrapServiceHTTPServer = common::bootstrap::v1::BootstrapServiceHTTPServer;

std::vector<common::BoundRoute> RegisterBootstrapServiceHTTPServer(BootstrapServiceHTTPServer& srv);

}  // namespace qv::api::user::bootstrap::v1
