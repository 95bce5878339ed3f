#pragma once
// The account aggregate's view of the settings and the mail sender, over SystemBase.
#include <memory>

#include "internal/biz/aggr/system.h"
#include "internal/biz/aggr/user_ports.h"

namespace qv::aggr {

std::unique_ptr<UserSystemPort> NewSystemUserPort(SystemFactory& factory);

}  // namespace qv::aggr
