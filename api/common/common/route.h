#pragma once
// The binding of API routes, written once for every route table. A table gives its operation
// prefix once and one line per route, each with the guards the server builds the route's filters
// from:
//
//   RouteTable<SiteServiceHTTPServer> t("/api.admin.site.v1.SiteService/", srv);
//   t.Post("/api/v1/site/create", "CreateSite", &S::CreateSite);
//   t.Get("/api/v1/site/ats", "GetSiteById", &S::GetSiteById,
//         {.token = Token::kNone, .access_list = false, .node_secret = true});
//   return std::move(t).Routes();
//
// The server calls decode (before any filter), then its filters, then invoke, which returns the JSON
// of the envelope's "data". GET decodes the URL query by field name, every other method the body by
// its Content-Type; a GET never reads the body and a POST never reads the query.
#include <any>
#include <concepts>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/common/common/envelope.h"
#include "api/common/common/request.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/form.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::common {

// Who may call a route.
enum class Token {
  kListener,  // a login token of the listener's role (administrator or customer)
  kNone,      // no token
};

// The guards of one route; the server builds the route's filter chain from them.
struct Guards {
  Token token = Token::kListener;
  // The console IP access list (it exists on the admin listener only).
  bool access_list = true;
  // The request's `secret` must equal the configured node secret.
  bool node_secret = false;
  // Largest body accepted; 0: the listener's limit.
  std::size_t body_limit = 0;
  // A guard of this route may block (database, lock): the route is never tried on an I/O thread.
  bool blocking = false;
  // The service only reads the database (no write, no outside call, no lock held across I/O): on
  // SQLite it runs on the I/O thread within a short time budget, else on the worker pool.
  bool read_only = false;
};

// A route whose service only reads the database.
inline constexpr Guards kReadOnly{.read_only = true};

struct BoundRoute {
  std::string method;
  std::string path;
  std::string operation;
  Guards guards;
  // The `secret` of a decoded request; set when guards.node_secret.
  std::function<std::string_view(const std::any& request)> secret;
  // Throws an Error of kind 400, reason "CODEC" when the request does not bind.
  std::function<std::any(const HttpRequest&)> decode;
  // Calls the service with the decoded request; returns the reply's JSON.
  std::function<std::string(const Context&, std::any& request)> invoke;
};

// The body of a request by its Content-Type into msg (jsonx decoding rules; multipart and
// urlencoded forms by field name). Throws the CODEC error.
namespace detail {
enum class BodyForm { kEmpty, kJson, kForm };
// Works out how the body is read; fills form for the form codecs. Throws the CODEC error.
BodyForm PrepareBody(const HttpRequest& req, jsonx::FormValues& form);
// Parses the query; never fails (malformed pairs are dropped).
jsonx::FormValues QueryValues(const HttpRequest& req);
[[noreturn]] void ThrowBodyError(const jsonx::DecodeError& e);
[[noreturn]] void ThrowQueryError(const jsonx::DecodeError& e);
}  // namespace detail

template <class T>
void DecodeBody(const HttpRequest& req, T& msg) {
  jsonx::FormValues form;
  switch (detail::PrepareBody(req, form)) {
    case detail::BodyForm::kEmpty:
      return;
    case detail::BodyForm::kJson:
      try {
        jsonx::FromJson(req.body, msg);
      } catch (const jsonx::DecodeError& e) {
        detail::ThrowBodyError(e);
      }
      return;
    case detail::BodyForm::kForm:
      try {
        jsonx::DecodeForm(form, msg);
      } catch (const jsonx::DecodeError& e) {
        detail::ThrowBodyError(e);
      }
      return;
  }
}

template <class T>
void DecodeQuery(const HttpRequest& req, T& msg) {
  try {
    jsonx::DecodeForm(detail::QueryValues(req), msg);
  } catch (const jsonx::DecodeError& e) {
    detail::ThrowQueryError(e);
  }
}

// A fresh request message bound from the request by the route's method.
template <class Req>
Req Bind(std::string_view method, const HttpRequest& req) {
  Req msg{};
  if (method == "GET")
    DecodeQuery(req, msg);
  else
    DecodeBody(req, msg);
  return msg;
}

template <class Req, class Rep>
BoundRoute Route(std::string method, std::string path, std::string operation,
                 std::function<Rep(const Context&, const Req&)> fn) {
  BoundRoute r;
  r.decode = [m = method](const HttpRequest& req) -> std::any { return Bind<Req>(m, req); };
  r.invoke = [fn = std::move(fn)](const Context& ctx, std::any& request) -> std::string {
    return jsonx::ToJson(fn(ctx, std::any_cast<const Req&>(request)));
  };
  r.method = std::move(method);
  r.path = std::move(path);
  r.operation = std::move(operation);
  return r;
}

template <class Req, class Rep, class Svc>
BoundRoute Route(std::string method, std::string path, std::string operation,
                 Rep (Svc::*fn)(const Context&, const Req&), Svc* svc) {
  return Route<Req, Rep>(std::move(method), std::move(path), std::move(operation),
                         std::function<Rep(const Context&, const Req&)>(
                             [fn, svc](const Context& ctx, const Req& req) { return (svc->*fn)(ctx, req); }));
}

template <class Req, class Rep, class Svc>
BoundRoute Route(std::string method, std::string path, std::string operation,
                 Rep (Svc::*fn)(const Context&, const Req&) const, const Svc* svc) {
  return Route<Req, Rep>(std::move(method), std::move(path), std::move(operation),
                         std::function<Rep(const Context&, const Req&)>(
                             [fn, svc](const Context& ctx, const Req& req) { return (svc->*fn)(ctx, req); }));
}

// One service's route table: the operation prefix given once, one entry per route.
template <class Service>
class RouteTable {
 public:
  RouteTable(std::string operation_prefix, Service& srv) : prefix_(std::move(operation_prefix)), srv_(srv) {}

  template <class Req, class Rep, class Base>
    requires std::derived_from<Service, Base>
  RouteTable& Post(std::string path, std::string_view method, Rep (Base::*fn)(const Context&, const Req&),
                   Guards guards = {}) {
    return Add<Req, Rep>("POST", std::move(path), method, fn, guards);
  }
  template <class Req, class Rep, class Base>
    requires std::derived_from<Service, Base>
  RouteTable& Post(std::string path, std::string_view method, Rep (Base::*fn)(const Context&, const Req&) const,
                   Guards guards = {}) {
    return Add<Req, Rep>("POST", std::move(path), method, fn, guards);
  }
  template <class Req, class Rep, class Base>
    requires std::derived_from<Service, Base>
  RouteTable& Get(std::string path, std::string_view method, Rep (Base::*fn)(const Context&, const Req&),
                  Guards guards = {}) {
    return Add<Req, Rep>("GET", std::move(path), method, fn, guards);
  }
  template <class Req, class Rep, class Base>
    requires std::derived_from<Service, Base>
  RouteTable& Get(std::string path, std::string_view method, Rep (Base::*fn)(const Context&, const Req&) const,
                  Guards guards = {}) {
    return Add<Req, Rep>("GET", std::move(path), method, fn, guards);
  }

  std::vector<BoundRoute> Routes() && { return std::move(routes_); }

 private:
  template <class Req, class Rep, class Fn>
  RouteTable& Add(const char* http_method, std::string path, std::string_view method, Fn fn, const Guards& guards) {
    Service* srv = &srv_;
    BoundRoute r = Route<Req, Rep>(http_method, std::move(path), prefix_ + std::string(method),
                                   std::function<Rep(const Context&, const Req&)>(
                                       [fn, srv](const Context& ctx, const Req& req) { return (srv->*fn)(ctx, req); }));
    r.guards = guards;
    if (guards.node_secret) {
      if constexpr (requires(const Req& m) { std::string_view(m.secret); }) {
        r.secret = [](const std::any& m) -> std::string_view { return std::any_cast<const Req&>(m).secret; };
      } else {
        throw std::logic_error("node secret guard on a request without `secret`: " + r.operation);
      }
    }
    routes_.push_back(std::move(r));
    return *this;
  }

  std::string prefix_;
  Service& srv_;
  std::vector<BoundRoute> routes_;
};

}  // namespace qv::api::common
