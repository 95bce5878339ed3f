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
  static constexpr std::string_view kName = "settings";
  using Needs = std::tuple<>;
  explicit Settings(Builder<Settings>& b);

  // The wallet service as the stored "recharge_srv" names it (the wallet callback guard's keys).
  std::shared_ptr<const aggr::WalletService> WalletService() const { return aggr::WalletServiceConfig(); }

  repo::SystemRepo& repo() const { return *repo_; }
  aggr::SystemFactory& factory() const { return *factory_; }

 private:
  std::unique_ptr<repo::SystemRepo> repo_;
  std::unique_ptr<aggr::SystemFactory> factory_;
};

}  // namespace qv::module
