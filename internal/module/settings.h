#pragma once
// The settings store and aggregate (with its mail sender). The admin routes that write settings
// live in the system module, which comes after the sites the settings' hooks reach.
#include <memory>

#include "internal/biz/aggr/system.h"
#include "internal/module/module.h"
#include "internal/repo/system_repo.h"

namespace qv::module {

// The settings applied to the process itself: "white_list" becomes the console's access list.
aggr::SettingSinks ProcessSinks();

struct Settings final : Module {
  explicit Settings(Builder& b);

  std::unique_ptr<repo::SystemRepo> repo;
  std::unique_ptr<aggr::SystemFactory> factory;

  // The wallet service as the stored "recharge_srv" names it (the wallet callback guard's keys).
  std::shared_ptr<const aggr::WalletService> WalletService() const { return aggr::WalletServiceConfig(); }
};

}  // namespace qv::module
