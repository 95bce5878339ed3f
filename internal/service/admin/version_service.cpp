/*
 * Turns administrators' package requests into commands for the use case, turns the resulting rows
 * back into responses, and takes in new packages through a multipart upload. The table routes are
 * thin: they convert fields, call `uc_` and pass rows through one shared conversion. The upload
 * works in a fixed order: the guard looks at the header, the body is split into parts, the file
 * name and the gzip extra field are checked, and then the versions found are either reported or
 * stored with the package. A failed check throws before `uc_.Add` is reached, so it stores
 * nothing.
 */
#include "internal/service/admin/version_service.h"

#include <algorithm>

#include "internal/model/cmd/news.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "internal/server/middleware/filters.h"
#include "internal/server/middleware/guards.h"
#include "internal/service/admin/upload_form.h"
#include "pkg/convert/convert.h"
#include "pkg/fileop/fileop.h"
#include "pkg/get_file_version/get_file_version.h"
#include "pkg/jsonx/form.h"
#include "pkg/log/log.h"

namespace qv::service::admin {

namespace v1 = api::admin::version::v1;

namespace {

// A plain field is read up to this much; a longer one fails the checks made of it anyway.
constexpr size_t kFieldLimit = 64 * 1024;

// The first match wins when a form repeats a name. With `file` set, a part without a filename is
// passed over, so a plain text field named "file" does not count as the package. The pointer leads
// into `parts`, which must stay unchanged while it is used.
const FormPart* FindPart(const std::vector<FormPart>& parts, std::string_view name, bool file) {
  for (const auto& p : parts)
    if (p.name == name && (!file || !p.filename.empty())) return &p;
  return nullptr;
}

// The size test demands something before the suffix: ".tar.gz" has 7 characters and fails,
// "a.tar.gz" has 8 and passes. The comparison is case-sensitive, so "a.TAR.GZ" is refused.
bool IsTarGzName(std::string_view name) {
  constexpr std::string_view kSuffix = ".tar.gz";
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

// Logs first and moves `text` last, because the log entry still needs it. As the function cannot
// return, callers may use a pointer right after testing it with this as the failure branch.
[[noreturn]] void FormError(std::string text) {
  log::Error("读取上传表单失败", {{"error", text}});
  throw PlainError(std::move(text));
}

// Builds the error from the whole row, while the log gets just its text.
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
  // When the stored text does not parse, `node_version` keeps its default and the rest of the row
  // is still returned, so one such row does not fail a whole list.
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
  // `newest` maps to one of two definite values: false writes kVersionNotNewest and does not mean
  // "leave as it is".
  cmd::VersionUpdateCmd c{.ID = convert::StringToFID(req.id),
                          .Version = req.version,
                          .Newest = req.newest ? cmd::kVersionNewest : cmd::kVersionNotNewest};
  auto row = uc_.Update(ctx, c);
  // No row from the use case becomes an empty message, not an error.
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
  // Counts the rows in this reply, while `total` comes from the query: 5 rows on the last page of
  // 25 matches give a count of 5.
  out.count = static_cast<int64_t>(out.list.size());
  return out;
}

server::http::HttpReply VersionService::UploadFile(const Context& ctx, const server::http::HttpRequest& req) {
  const std::string_view content_type = req.Header("Content-Type");
  // Parameters are cut off before comparing: "multipart/form-data; boundary=x" is compared as
  // "multipart/form-data". Without a semicolon, find gives npos and substr keeps the whole value.
  if (!jsonx::IEquals(content_type.substr(0, content_type.find(';')), "multipart/form-data"))
    FormError(constant::plain::UploadNotMultipart);
  // The server spools this route's body to a file; a body in memory is read the same way.
  const FormBody body = req.body_file ? FormBody(req.body_file->fd, req.body_file->size) : FormBody(req.body);
  std::vector<FormPart> parts;
  try {
    parts = ParseFormParts(body, jsonx::MediaTypeParam(content_type, "boundary"));
  } catch (const jsonx::DecodeError& e) {
    // A decoding failure leaves as a PlainError like the other form errors, so callers see one
    // kind of exception for a bad form.
    FormError(e.what());
  }
  const auto* file = FindPart(parts, "file", true);
  if (!file) FormError(constant::plain::UploadFileMissing);
  const auto* version = FindPart(parts, "version", false);
  const auto* action = FindPart(parts, "action", false);
  // Reads a part's bytes on demand from the body, so `body` must outlive each use. The minimum is
  // taken in 64 bits before narrowing to size_t.
  auto field = [&](const FormPart& p) { return body.Read(p.offset, static_cast<size_t>(std::min<uint64_t>(p.size, kFieldLimit))); };

  // The stored name is the client's last path element, and only a plain one.
  const std::string name = fileop::BaseName(file->filename);
  // Both tests apply to the base name, the same string that is later stored, so what was checked
  // and what is kept cannot differ.
  if (!IsTarGzName(name) || !fileop::SafeFileName(name)) throw PlainError(constant::plain::OnlyTarGz);

  std::optional<std::string> tag;
  try {
    // The gzip header with its whole extra field lies within the first 12 + 65535 bytes.
    tag = get_file_version::GzipHeaderExtra(body.Read(file->offset, static_cast<size_t>(std::min<uint64_t>(file->size, 12 + 65535))));
  } catch (const PlainError& e) {
    log::Error("读取gzip文件失败", {{"error", e.what()}});
    // Rethrows the same exception; the catch exists for the log entry.
    throw;
  }
  auto versions = get_file_version::GripsVersion(tag.value_or(""));
  if (!versions) throw PlainError(constant::plain::FileVersionMissing);

  std::string data;
  // With action "version" the form is a query: the versions read from the header are returned and
  // nothing is stored. Any other action, or none, adds the package.
  if (action && field(*action) == "version") {
    data = jsonx::ToJson(v1::GripsVersionResponse{versions->ats, versions->golang, versions->ip_warehouse});
  } else {
    cmd::VersionAddCmd c;
    c.Version = version ? field(*version) : "";
    c.NodeVersion = *tag;
    c.FileName = name;
    c.FileSize = static_cast<int64_t>(file->size);
    // A spooled body is handed on as descriptor, offset and size, so the package is not read into
    // memory here. A body in memory is sliced instead.
    if (body.fd() >= 0)
      c.File = fileop::UploadContent(body.fd(), static_cast<off_t>(file->offset), static_cast<size_t>(file->size));
    else
      c.File = body.bytes().substr(static_cast<size_t>(file->offset), static_cast<size_t>(file->size));
    data = jsonx::ToJson(VersionToVersionInfoResponse(uc_.Add(ctx, c)));
  }
  return server::http::HttpReply{.status = 200, .content_type = "text/plain", .body = api::common::RenderSuccess(data)};
}

// The lambdas hold `gate`, `clock` and `svc` by reference, so all three must outlive the
// registered route.
void RegisterVersionAdminRoutes(server::http::Handlers& admin, server::middleware::AccountGate& gate, VersionService& svc,
                                const Clock& clock) {
  admin.Add(v1::RegisterVersionServiceHTTPServer(svc));
  server::http::PlainRoute upload;
  upload.method = "POST";
  upload.path = "/api/v1/version/upload";
  // 256 << 20 is 268435456 bytes, and it covers the whole form, not just the package.
  upload.body_limit = kVersionUploadLimit;
  // Both checks need only the header: a refused upload is answered before its body is read, and an
  // accepted one goes to a file, not to memory.
  upload.guard = [&gate, &clock](const Context& ctx, const server::http::HttpRequest&) {
    // The access list is checked before the token. The guard returns nothing, so a refusal has to
    // be thrown.
    server::middleware::CheckAccessList(ctx);
    server::middleware::UploadAuthFilter(ctx, constant::Role::kAdmin, clock, gate);
  };
  upload.guard_on_head = true;
  upload.spool_body = true;
  upload.handler = [&svc](const Context& ctx, const server::http::HttpRequest& req) { return svc.UploadFile(ctx, req); };
  admin.AddPlain(std::move(upload));
}

}  // namespace qv::service::admin
