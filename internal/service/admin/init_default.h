#pragma once
// The local recovery route POST /api/v1/init/default (plain admin route, local host only): the body
// text "-a", "-p" or "-w" goes to the recovery worker.
#include "internal/biz/user_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

void RegisterInitDefaultRoute(server::http::Handlers& admin_handlers, biz::UserUseCase& uc);

}  // namespace qv::service::admin
