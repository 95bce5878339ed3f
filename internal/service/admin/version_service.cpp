#include "internal/service/admin/version_service.h"

#include "internal/model/cmd/news.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "internal/server/middleware/guards.h"
#include "pkg/convert/convert.h"
#include "pkg/fileop/fileop.h"
#include "pkg/get_file_version/get_file_version.h"
#include "pkg/jsonx/form.h"
#include "pkg/log/log.h"

namespace qv::service::admin {

namespace v1 = api::admin::version::v1;

namespace {

const jsonx::MultipartPart* FindPart(const std::vector<jsonx::MultipartPart>& parts, std::string_view name, bool file) {
  for (const auto& p : parts)
    if (p.name == name && (!file || !p.filename.empty())) return &p;
  return nullptr;
}

bool IsTarGzName(std::string_view name) {
  constexpr std::string_view kSuffix = ".tar.gz";
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

[[noreturn]] void FormError(std::string text) {
  log::Error("读取上传表单失败", {{"error", text}});
  throw PlainError(std::move(text));
}

[[noreturn]] void FormError(const PlainText& row) {
  log::Error("读取上传表单失败", {{"error", std::string(row.text)}});
  throw PlainError(row);
}

}  // namespace

v1::VersionInfoResponse VersionToVersionInfoResponse(const entity::Version& v) {
  v1::VersionInfoResponse r;
  r.version = static_cast<const pobj::Version&>(v).Version;  // entity::Version names the class here
  r.file_dir = v.FileDir;
  r.file_name = v.FileName;
  r.file_size = cmd::GetFlowCompany(v.FileSize);
  r.newest = v.IsNewest();
  r.id = convert::FidToString(v.ID);
  r.created_at = v.CreatedAt;
  r.updated_at = v.UpdatedAt;
  if (auto parsed = get_file_version::GripsVersion(v.NodeVersion))
    r.node_version = jsonx::ToJson(v1::GripsVersionResponse{parsed->ats, parsed->golang, parsed->ip_warehouse});
  return r;
}

v1::VersionInfoResponse VersionService::CreateVersion(const Context&, const v1::CreateVersionRequest&) {
  // Packages come only from the upload route.
  return {};
}

jsonx::Msg<v1::VersionInfoResponse> VersionService::UpdateVersion(const Context& ctx,
                                                                  const v1::UpdateVersionRequest& req) {
  cmd::VersionUpdateCmd c{.ID = convert::StringToFID(req.id),
                          .Version = req.version,
                          .Newest = req.newest ? cmd::kVersionNewest : cmd::kVersionNotNewest};
  auto row = uc_.Update(ctx, c);
  if (!row) return std::nullopt;
  return VersionToVersionInfoResponse(*row);
}

jsonx::Empty VersionService::DeleteVersion(const Context& ctx, const v1::DeleteVersionRequest& req) {
  uc_.Delete(ctx, cmd::VersionDeleteCmd{.ID = convert::StringToFID(req.id)});
  return {};
}

v1::ListVersionResponse VersionService::ListVersion(const Context& ctx, const v1::ListVersionRequest& req) {
  cmd::VersionQueryCmd c;
  c.Query = {.Limit = req.limit, .Offset = req.offset, .Sort = req.sort, .Order = req.order};
  auto res = uc_.Query(ctx, c);
  v1::ListVersionResponse out;
  for (const auto& v : res.list) out.list.push_back(VersionToVersionInfoResponse(v));
  out.total = res.total;
  out.count = static_cast<int64_t>(out.list.size());
  return out;
}

server::http::HttpReply VersionService::UploadFile(const Context& ctx, const server::http::HttpRequest& req) {
  const std::string_view content_type = req.Header("Content-Type");
  if (!jsonx::IEquals(content_type.substr(0, content_type.find(';')), "multipart/form-data"))
    FormError(constant::plain::UploadNotMultipart);
  std::vector<jsonx::MultipartPart> parts;
  try {
    parts = jsonx::ParseMultipart(req.body, jsonx::MediaTypeParam(content_type, "boundary"));
  } catch (const jsonx::DecodeError& e) {
    FormError(e.what());
  }
  const auto* file = FindPart(parts, "file", true);
  if (!file) FormError(constant::plain::UploadFileMissing);
  const auto* version = FindPart(parts, "version", false);
  const auto* action = FindPart(parts, "action", false);

  // The stored name is the client's last path element, and only a plain one.
  const std::string name = fileop::BaseName(file->filename);
  if (!IsTarGzName(name) || !fileop::SafeFileName(name)) throw PlainError(constant::plain::OnlyTarGz);

  std::optional<std::string> tag;
  try {
    tag = get_file_version::GzipHeaderExtra(file->data);
  } catch (const PlainError& e) {
    log::Error("读取gzip文件失败", {{"error", e.what()}});
    throw;
  }
  auto versions = get_file_version::GripsVersion(tag.value_or(""));
  if (!versions) throw PlainError(constant::plain::FileVersionMissing);

  std::string data;
  if (action && action->data == "version") {
    data = jsonx::ToJson(v1::GripsVersionResponse{versions->ats, versions->golang, versions->ip_warehouse});
  } else {
    cmd::VersionAddCmd c;
    c.Version = version ? version->data : "";
    c.NodeVersion = *tag;
    c.FileName = name;
    c.FileSize = static_cast<int64_t>(file->data.size());
    c.File = file->data;
    data = jsonx::ToJson(VersionToVersionInfoResponse(uc_.Add(ctx, c)));
  }
  return server::http::HttpReply{.status = 200, .content_type = "text/plain", .body = api::common::RenderSuccess(data)};
}

void RegisterVersionAdminRoutes(server::http::Handlers& admin, server::middleware::AccountGate& gate, VersionService& svc,
                                const Clock& clock) {
  admin.Add(v1::RegisterVersionServiceHTTPServer(svc));
  server::http::PlainRoute upload;
  upload.method = "POST";
  upload.path = "/api/v1/version/upload";
  upload.body_limit = kVersionUploadLimit;
  upload.guard = [&gate, &clock](const Context& ctx, const server::http::HttpRequest&) {
    server::middleware::UploadAuthFilter(ctx, constant::Role::kAdmin, clock, gate);
  };
  upload.handler = [&svc](const Context& ctx, const server::http::HttpRequest& req) { return svc.UploadFile(ctx, req); };
  admin.AddPlain(std::move(upload));
}

}  // namespace qv::service::admin
