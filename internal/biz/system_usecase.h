#pragma once
// The settings use case of the admin API.
#include <functional>
#include <optional>
#include <string>

#include "internal/biz/aggr/system.h"
#include "internal/model/entity/system.h"
#include "internal/model/cmd/system.h"
#include "internal/biz/res/system.h"
#include "internal/data/db/data.h"
#include "pkg/context/context.h"

namespace qv::biz {

// "Is there at least one ...": regions, nodes, apex domains, flow plans, bandwidth plans.
struct ConfigProbes {
  std::function<bool(const Context&)> region;
  std::function<bool(const Context&)> node;
  std::function<bool(const Context&)> assigned_domain;
  std::function<bool(const Context&)> flow_plan;
  std::function<bool(const Context&)> bandwidth_plan;
};
// Probes that count the live rows of the tables directly.
ConfigProbes TableConfigProbes(data::TransactionRepo& data);

class SystemUseCase {
 public:
  // `hooks`: what a stored setting changes in the sites (port ranges, name servers).
  SystemUseCase(aggr::SystemFactory& system, ConfigProbes probes, aggr::SystemHooks hooks = {});

  // The stored key and value, the value's secret blanked.
  cmd::SystemCmd Update(const Context& ctx, std::string key, std::string value);
  // check: the settings test mail with `srv`, which reports the SMTP outcome; else EmailSend.
  void EmailDebug(const Context& ctx, std::optional<entity::EmailSrv> srv, bool check, std::string addr,
                  std::string msg, int32_t category);
  std::optional<entity::System> Get(const Context& ctx, int64_t id, std::string key);
  res::ConfigItem ConfigItem(const Context& ctx);

 private:
  std::unique_ptr<aggr::SystemBase> system_;
  ConfigProbes probes_;
};

}  // namespace qv::biz
