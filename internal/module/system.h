#pragma once
// The settings routes of the admin listener. A stored "port_protocol" or "ns_srv" reaches the
// sites through their aggregate, so this module comes after them.
#include <memory>

#include "internal/biz/system_usecase.h"
#include "internal/module/module.h"
#include "internal/service/admin/system_service.h"

namespace qv::module {

struct System final : Module {
  explicit System(Builder& b);

  std::unique_ptr<biz::SystemUseCase> uc;
  std::unique_ptr<service::admin::SystemService> admin_system;
};

}  // namespace qv::module
