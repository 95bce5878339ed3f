#pragma once
// api.user.site.v1: the six certificate routes of the site service on the user listener.
#include <vector>

#include "api/common/common/route.h"
#include "api/common/site/v1/site_cert.h"

namespace qv::api::user::site::v1 {

std::vector<common::BoundRoute> RegisterSiteCertServiceHTTPServer(common::site::v1::SiteCertServiceHTTPServer& srv);

}  // namespace qv::api::user::site::v1
