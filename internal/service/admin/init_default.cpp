#include "internal/service/admin/init_default.h"

#include "internal/server/middleware/guards.h"

namespace qv::service::admin {

void RegisterInitDefaultRoute(server::http::Handlers& admin_handlers, biz::UserUseCase& uc) {
  server::http::PlainRoute route;
  route.method = "POST";
  route.path = "/api/v1/init/default";
  route.body_limit = 1024;
  route.guard = [](const Context& ctx, const server::http::HttpRequest&) { server::middleware::IPWhiteHost(ctx); };
  route.handler = [&uc](const Context& ctx, const server::http::HttpRequest& req) {
    uc.InitDefault(ctx, req.body);
    return server::http::HttpReply{};
  };
  admin_handlers.AddPlain(std::move(route));
}

}  // namespace qv::service::admin
