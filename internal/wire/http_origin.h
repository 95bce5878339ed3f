#pragma once
// The caller's origin read from the HTTP transport values of a request context, for contexts that
// do not carry a caller::Origin yet. Installed once at start.
#include <memory>

#include "internal/server/middleware/request_context.h"
#include "pkg/context/caller.h"
#include "internal/constant/plain_errors.h"
#include "pkg/errors/error.h"

namespace qv::wire {

class HttpOrigin final : public caller::Origin {
 public:
  explicit HttpOrigin(Context ctx) : ctx_(std::move(ctx)) {}
  std::string UserIP() const override {
    const auto* req = server::middleware::HttpRequestFrom(ctx_);
    if (!req) throw PlainError(constant::plain::ContextParseFailed);
    return server::middleware::GetUserIP(*req);
  }
  caller::HeaderUserAgent UserAgent() const override {
    auto a = server::middleware::GetHeaderUserAgent(ctx_);
    return {std::move(a.IP), std::move(a.Browser), std::move(a.Os), std::move(a.Device), std::move(a.IPLocal)};
  }

 private:
  Context ctx_;
};

inline void InstallHttpOriginResolver() {
  caller::SetOriginResolver([](const Context& ctx) -> std::shared_ptr<const caller::Origin> {
    if (!server::middleware::HttpRequestFrom(ctx)) return nullptr;
    return std::make_shared<HttpOrigin>(ctx);
  });
}

}  // namespace qv::wire
