#pragma once
// The settings routes of the admin listener. A stored "port_protocol" or "ns_srv" reaches the
// sites through their aggregate, so this module comes after them.
#include <memory>

#include "internal/biz/system_usecase.h"
#include "internal/module/module.h"
#include "internal/service/admin/system_service.h"

namespace qv::module {

struct Settings;
struct Sites;

struct System final : Module {
  static constexpr std::string_view kName = "system";
  using Needs = std::tuple<Settings, Sites>;
  explicit System(Builder<System>& b);

  biz::SystemUseCase& uc() const { return *uc_; }

 private:
  std::unique_ptr<biz::SystemUseCase> uc_;
  std::unique_ptr<service::admin::SystemService> admin_system_;
};

}  // namespace qv::module
