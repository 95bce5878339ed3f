/*
 * Keeps the routes in vectors, in registration order, and finds them through hash maps from
 * "METHOD path" to a position. Both kinds of route share one key space, which Claim checks before
 * anything is stored.
 */
#include "internal/server/http/handlers.h"

#include <stdexcept>

namespace qv::server::http {

namespace {
std::string Key(std::string_view method, std::string_view path) {
  std::string k;
  k.reserve(method.size() + 1 + path.size());
  k.append(method).append(" ").append(path);
  return k;
}

// A look-up key without an allocation per request: the thread's buffer, reused.
std::string_view LookupKey(std::string_view method, std::string_view path) {
  // The returned view points into this buffer and holds only until the next call on the same
  // thread.
  thread_local std::string k;
  k.assign(method).append(" ").append(path);
  return k;
}
}  // namespace

void Handlers::Claim(const std::string& method, const std::string& path) {
  std::string k = Key(method, path);
  if (index_.count(k) || plain_index_.count(k)) throw std::logic_error("route registered twice: " + k);
}

void Handlers::Add(std::vector<BoundRoute> routes) {
  for (auto& r : routes) {
    Claim(r.method, r.path);
    // The size before the push is the new route's position; positions stay valid when the vector
    // grows.
    index_.emplace(Key(r.method, r.path), routes_.size());
    routes_.push_back(std::move(r));
  }
}

void Handlers::AddPlain(PlainRoute route) {
  Claim(route.method, route.path);
  plain_index_.emplace(Key(route.method, route.path), plain_.size());
  plain_.push_back(std::move(route));
}

// Matches the exact path; the pointer holds until the next Add.
const BoundRoute* Handlers::Find(std::string_view method, std::string_view path) const {
  auto it = index_.find(LookupKey(method, path));
  return it == index_.end() ? nullptr : &routes_[it->second];
}

const PlainRoute* Handlers::FindPlain(std::string_view method, std::string_view path) const {
  auto it = plain_index_.find(LookupKey(method, path));
  return it == plain_index_.end() ? nullptr : &plain_[it->second];
}

std::unique_ptr<Handlers> NewHandlersService(Handlers::Side side) { return std::make_unique<Handlers>(side); }

}  // namespace qv::server::http
