/*
 * Opens the settings repository with the configured data key, builds the factory over it, and
 * supplies the sink that passes a list of addresses to the server's access-list middleware.
 */
#include "internal/module/settings.h"

#include "internal/server/middleware/access_list.h"

namespace qv::module {

aggr::SettingSinks ProcessSinks() {
  return {.access_list = [](std::vector<std::string> ips) { server::middleware::AccessList::Set(std::move(ips)); }};
}

Settings::Settings(Builder<Settings>& b) {
  const auto& base = b.base;
  repo_ = repo::NewSystemRepo(base.data, base.config.security.DataKeyBytes());
  factory_ = std::make_unique<aggr::SystemFactory>(*repo_, base.data, base.clock, ProcessSinks());
}

}  // namespace qv::module
