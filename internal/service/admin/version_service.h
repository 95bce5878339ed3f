#pragma once
// The administrators' package service: the four routes of the table and the plain upload route.
#include "api/admin/version/v1/version.h"
#include "internal/biz/version_usecase.h"
#include "internal/server/http/handlers.h"
#include "internal/server/middleware/filters.h"

namespace qv::service::admin {

api::admin::version::v1::VersionInfoResponse VersionToVersionInfoResponse(const entity::Version& v);

class VersionService final : public api::admin::version::v1::VersionServiceHTTPServer {
 public:
  VersionService(biz::VersionUseCase& uc, server::middleware::AccountGate& accounts) : uc_(uc), accounts_(accounts) {}

  api::admin::version::v1::VersionInfoResponse CreateVersion(
      const Context& ctx, const api::admin::version::v1::CreateVersionRequest& req) override;
  jsonx::Empty DeleteVersion(const Context& ctx, const api::admin::version::v1::DeleteVersionRequest& req) override;
  api::admin::version::v1::ListVersionResponse ListVersion(
      const Context& ctx, const api::admin::version::v1::ListVersionRequest& req) override;
  jsonx::Msg<api::admin::version::v1::VersionInfoResponse> UpdateVersion(
      const Context& ctx, const api::admin::version::v1::UpdateVersionRequest& req) override;

  // POST /api/v1/version/upload: an administrator's multipart form (version, action, file).
  server::http::HttpReply UploadFile(const Context& ctx, const server::http::HttpRequest& req);

 private:
  biz::VersionUseCase& uc_;
  server::middleware::AccountGate& accounts_;
};

// Largest upload body.
inline constexpr std::size_t kVersionUploadLimit = std::size_t{256} << 20;

// Adds to the admin registry the four routes of the VersionService (the caller owns it) and the
// upload route, whose guard asks `gate` whether the uploader's account may still use its token and
// `clock` whether the token has expired.
void RegisterVersionAdminRoutes(server::http::Handlers& admin, server::middleware::AccountGate& gate, VersionService& svc,
                                const Clock& clock);

}  // namespace qv::service::admin
