/*
 * Builds the settings use case with hooks that lead back into the site factory, then the admin
 * service and its routes. Each hook passes on the context it is called with, and both hold the
 * factory by reference, so it must outlive uc_.
 */
#include "internal/module/system.h"

#include "internal/module/settings.h"
#include "internal/module/sites.h"

namespace qv::module {

System::System(Builder<System>& b) {
  auto& settings = b.Need<Settings>();
  aggr::SiteFactory& sites = b.Need<Sites>().factory();
  uc_ = std::make_unique<biz::SystemUseCase>(
      settings.factory(), biz::TableConfigProbes(b.base.data),
      aggr::SystemHooks{.user_port_change = [&sites](const Context& tx) { sites.OnPortProtocolWritten(tx); },
                        .ns_check = [&sites](const Context& tx) { sites.OnNameServersWritten(tx); }});
  admin_system_ = std::make_unique<service::admin::SystemService>(*uc_, b.base.clock);
  service::admin::RegisterSystemAdmin(b.registry.admin, *admin_system_);
}

}  // namespace qv::module
