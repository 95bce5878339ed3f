#pragma once
// The handler registries of the two listeners: the API routes of every registered service, in
// registration order, plus (admin only) the plain routes that bypass the filter chain.
//
//   auto admin = NewHandlersService(Handlers::Side::kAdmin);
//   admin->Add(api::admin::site::v1::RegisterSiteServiceHTTPServer(svc));  // svc outlives the registry's use
//
// Fill a registry completely before building its server; afterwards it is read-only. The services
// belong to the modules that registered them.
#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/common/common/envelope.h"
#include "api/common/common/route.h"
#include "pkg/context/context.h"

namespace qv::server::http {

using api::common::BoundRoute;
using api::common::HttpReply;
using api::common::HttpRequest;

// A route outside the API binding (upload, recovery, wallet callback). The server runs it on the
// worker pool under the same recovery as the API routes: its guard, then its handler; either
// throws to answer the error envelope. The default HttpReply (status 200, empty body) is the
// "wrote nothing" reply.
struct PlainRoute {
  std::string method;
  std::string path;
  // Refuses the request by throwing; empty: none.
  std::function<void(const Context&, const HttpRequest&)> guard;
  std::function<HttpReply(const Context&, const HttpRequest&)> handler;
  std::size_t body_limit = 0;  // 0: the listener's limit
  // The guard needs only the header: it runs before the body is read, which is never read for a
  // request it refuses.
  bool guard_on_head = false;
  // The body is written to an unnamed file (HttpRequest::body_file), not kept in memory.
  bool spool_body = false;
};

class Handlers {
 public:
  enum class Side { kAdmin, kUser };
  explicit Handlers(Side side) : side_(side) {}
  Side side() const { return side_; }

  // Appends one service's route table. Throws std::logic_error when a method and path repeat.
  void Add(std::vector<BoundRoute> routes);
  void AddPlain(PlainRoute route);

  const BoundRoute* Find(std::string_view method, std::string_view path) const;
  const PlainRoute* FindPlain(std::string_view method, std::string_view path) const;
  const std::vector<BoundRoute>& Routes() const { return routes_; }
  const std::vector<PlainRoute>& PlainRoutes() const { return plain_; }

 private:
  void Claim(const std::string& method, const std::string& path);

  Side side_;
  std::vector<BoundRoute> routes_;
  std::vector<PlainRoute> plain_;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  using Index = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;
  Index index_;        // "METHOD path" -> routes_
  Index plain_index_;  // "METHOD path" -> plain_
};

std::unique_ptr<Handlers> NewHandlersService(Handlers::Side side);

}  // namespace qv::server::http
