/*
 * Holds the list as an immutable snapshot behind a shared pointer, so a search runs on the
 * caller's own snapshot without the lock, even while Set installs another.
 */
#include "internal/server/middleware/access_list.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace qv::server::middleware {

namespace {
std::shared_mutex g_mu;
std::shared_ptr<const AccessList::List> g_list = std::make_shared<const AccessList::List>();
}  // namespace

std::shared_ptr<const AccessList::List> AccessList::Get() {
  std::shared_lock lock(g_mu);
  return g_list;
}

void AccessList::Set(List ips) {
  // Built before locking; readers wait only for the pointer assignment.
  auto next = std::make_shared<const List>(std::move(ips));
  std::unique_lock lock(g_mu);
  g_list = std::move(next);
}

bool AccessList::Allows(std::string_view ip) {
  auto list = Get();
  return list->empty() || std::find(list->begin(), list->end(), ip) != list->end();
}

}  // namespace qv::server::middleware
