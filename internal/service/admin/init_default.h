#pragma once
// The local recovery route POST /api/v1/init/default (plain admin route, local host only): the body
// text "-a", "-p" or "-w" goes to the recovery worker. Besides coming from 127.0.0.1 the caller
// sends, in the header X-Recovery-Token, the token written at start to a file only the service's
// user can read (`share` reads it), so another local user cannot use the route.
#include <filesystem>
#include <string_view>

#include "internal/biz/user_usecase.h"
#include "internal/server/http/handlers.h"
#include "pkg/secret/secret.h"

namespace qv::service::admin {

inline constexpr std::string_view kRecoveryTokenHeader = "X-Recovery-Token";
inline constexpr std::string_view kRecoveryTokenFile = secret::kRecoveryTokenFile;

// Writes a new token to <data_dir>/recovery_token (0600), and also to secret::HostRecoveryTokenPath
// when the admin listener is on the port `share` uses, and registers the route. When the file
// cannot be written the route refuses every call; a data directory other users can write throws
// fileop::Refused.
void RegisterInitDefaultRoute(server::http::Handlers& admin_handlers, biz::UserUseCase& uc,
                              const std::filesystem::path& data_dir, std::string_view admin_addr);

}  // namespace qv::service::admin
