/*
 * Declares the reply that bundles countries, continents, request methods, HTTP versions and a
 * default error page, and the abstract server that produces it. The inline RegisterBootstrapRoute
 * binds that server to one GET path; callers differ only in the operation prefix and the server
 * they pass.
 */
#pragma once
// common.bootstrap.v1: the value lists both consoles load once, and the one route each listener
// serves them on (operation prefix given by the listener's namespace).
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "api/common/site/v1/message.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::common::bootstrap::v1 {

// Empty, yet still described, so generic code can treat it like any other request.
struct GetBootstrapConfigRequest {};
BOOST_DESCRIBE_STRUCT(GetBootstrapConfigRequest, (), ())

struct Country {
  std::string name;
  std::string code;
};
BOOST_DESCRIBE_STRUCT(Country, (), (name, code))

struct Continent {
  std::string name;
  std::string code;
};
BOOST_DESCRIBE_STRUCT(Continent, (), (name, code))

struct GetBootstrapConfigResponse {
  jsonx::List<Country> country;
  jsonx::List<Continent> continent;
  jsonx::List<std::string> request_method;
  jsonx::List<std::string> http_version;
  // Held by value, so an error page block is part of the reply even when nothing fills it.
  site::v1::GetErrorPageResponse custom_page_default;
};
BOOST_DESCRIBE_STRUCT(GetBootstrapConfigResponse, (),
                      (country, continent, request_method, http_version, custom_page_default))

class BootstrapServiceHTTPServer {
 public:
  virtual ~BootstrapServiceHTTPServer() = default;
  virtual GetBootstrapConfigResponse GetBootstrapConfig(const Context& ctx, const GetBootstrapConfigRequest& req) = 0;
};

// GET /api/v1/bootstrap under `operation_prefix` ("/admin.bootstrap.v1.BootstrapService/", ...).
inline std::vector<BoundRoute> RegisterBootstrapRoute(const std::string& operation_prefix,
                                                      BootstrapServiceHTTPServer& srv) {
  using S = BootstrapServiceHTTPServer;
  // The prefix should end in a slash, as in the example above, since the bare method name is given
  // separately.
  RouteTable<S> t(operation_prefix, srv);
  t.Get("/api/v1/bootstrap", "GetBootstrapConfig", &S::GetBootstrapConfig);
  return std::move(t).Routes();
}

}  // namespace qv::api::common::bootstrap::v1
