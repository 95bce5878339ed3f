#include "internal/service/admin/init_default.h"

#include <memory>
#include <string>

#include "internal/constant/plain_errors.h"
#include "internal/server/middleware/guards.h"
#include "pkg/log/log.h"
#include "pkg/secret/secret.h"

namespace qv::service::admin {

void RegisterInitDefaultRoute(server::http::Handlers& admin_handlers, biz::UserUseCase& uc,
                              const std::filesystem::path& data_dir) {
  const std::filesystem::path file = (data_dir.empty() ? std::filesystem::path("./data") : data_dir) / kRecoveryTokenFile;
  auto token = std::make_shared<std::string>();
  try {
    *token = secret::Renew(file);
  } catch (const std::exception& e) {
    log::Error("recovery token not written; the recovery route refuses every call", {{"error", e.what()}});
  }
  server::http::PlainRoute route;
  route.method = "POST";
  route.path = "/api/v1/init/default";
  route.body_limit = 1024;
  route.guard = [token](const Context& ctx, const server::http::HttpRequest& req) {
    server::middleware::IPWhiteHost(ctx);
    if (token->empty() || !secret::ConstantTimeEqual(req.Header(kRecoveryTokenHeader), *token))
      throw PlainError(constant::plain::AccessFailed);
  };
  route.handler = [&uc](const Context& ctx, const server::http::HttpRequest& req) {
    uc.InitDefault(ctx, req.body);
    return server::http::HttpReply{};
  };
  admin_handlers.AddPlain(std::move(route));
}

}  // namespace qv::service::admin
