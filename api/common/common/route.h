#pragma once
// The binding of API routes, written once for every route table:
//
//   routes.push_back(Route<CreateSiteRequest, CreateSiteResponse>(
//       "POST", "/api/v1/site/create", "/api.user.site.v1.SiteService/CreateSite",
//       &SiteService::CreateSite, &site_service));
//
// The server calls decode (before any filter), then its filters, then invoke, which returns the JSON
// of the envelope's "data". GET decodes the URL query by field name, every other method the body by
// its Content-Type; a GET never reads the body and a POST never reads the query.
#include <any>
#include <functional>
#include <string>
#include <utility>

#include "api/common/common/envelope.h"
#include "api/common/common/request.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/form.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::common {

struct BoundRoute {
  std::string method;
  std::string path;
  std::string operation;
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

}  // namespace qv::api::common
