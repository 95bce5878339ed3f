#pragma once
// The settings domain of the object graph: the store, the aggregate's factory with its mail
// sender, and the use case of the admin API.
#include <memory>
#include <string>

#include "internal/biz/aggr/system.h"
#include "internal/biz/system_usecase.h"
#include "internal/data/db/data.h"
#include "internal/repo/system_repo.h"
#include "pkg/clock/clock.h"

namespace qv::graph {

struct SettingsOptions {
  std::string data_key;  // 32 raw bytes: opens the sealed secrets of the settings
  aggr::SettingSinks sinks;
  aggr::MailOptions mail;
};

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Settings {
  std::unique_ptr<repo::SystemRepo> repo;
  std::unique_ptr<aggr::SystemFactory> factory;
  std::unique_ptr<biz::SystemUseCase> uc;

  // The wallet service as the stored "recharge_srv" names it (the wallet callback guard's keys).
  std::shared_ptr<const aggr::WalletService> WalletService() const { return aggr::WalletServiceConfig(); }
};

std::unique_ptr<Settings> BuildSettings(data::Data& data, const Clock& clock, SettingsOptions opts);

}  // namespace qv::graph
