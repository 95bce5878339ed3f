/*
 * Serves a site's edge and origin certificate operations by turning each request into a command,
 * validating it and passing it to the certificate use case. Ids arrive as text and become 0 when
 * unreadable, which leaves the refusal to Validate. Where a message carries wider integers than
 * its command, the narrowing is checked before validation, so a wrapped value cannot pass for a
 * small valid one.
 */
#include "internal/service/admin/site_cert_service.h"

#include "api/admin/site/v1/site_cert.h"
#include "internal/model/cmd/edge_text.h"

namespace qv::service {

namespace v1 = api::common::site::v1;

namespace {

// The host names of a certificate are stored as one text; replies carry them as a list.
std::vector<std::string> Hosts(const std::string& stored) { return cmd::SplitList(stored); }

}  // namespace

v1::ApplyEdgeCertificateResponse SiteCertService::ApplyEdgeCertificate(const Context& ctx,
                                                                       const v1::ApplyEdgeCertificateRequest& req) {
  cmd::ApplyEdgeCertificateCmd c{.ID = cmd::ParseIDOrZero(req.id)};
  c.Validate();
  uc_.ApplyEdgeCertificate(ctx, c);
  return {};
}

v1::GetEdgeCertificateResponse SiteCertService::GetEdgeCertificate(const Context& ctx,
                                                                   const v1::GetEdgeCertificateRequest& req) {
  cmd::GetEdgeCertificateCmd c{.ID = cmd::ParseIDOrZero(req.id)};
  c.Validate();
  auto r = uc_.GetEdgeCertificate(ctx, c);
  // A record with ID 0 stands for no stored certificate, and then the verify method is left blank
  // instead of "txt".
  return {.host = r.Domain,
          .source = r.Source,
          .status = r.Status,
          .expire_at = r.ExpireAt,
          .brand = r.Brand,
          .valid_day = r.ValidDay,
          .verify_method = r.ID != 0 ? "txt" : ""};
}

v1::UploadEdgeCertificateResponse SiteCertService::UploadEdgeCertificate(const Context& ctx,
                                                                         const v1::UploadEdgeCertificateRequest& req) {
  cmd::UploadEdgeCertificateCmd c{.ID = cmd::ParseIDOrZero(req.id), .Certificate = req.certificate,
                                  .PrivateKey = req.private_key};
  c.Validate();
  uc_.UploadEdgeCertificate(ctx, c);
  return {};
}

v1::CreateOriginCertificateResponse SiteCertService::CreateOriginCertificate(
    const Context& ctx, const v1::CreateOriginCertificateRequest& req) {
  cmd::CreateOriginCertificateCmd c;
  c.ID = cmd::ParseIDOrZero(req.id);
  c.Algorithm = static_cast<int16_t>(req.algorithm);
  c.Host = req.host;
  c.ExpiresDay = static_cast<int32_t>(req.expires_day);
  // A value that does not fit is no valid choice.
  if (req.algorithm != c.Algorithm) c.Algorithm = 0;
  // The comparison detects a cast that changed the value. For example 4294967297 days would wrap
  // to 1, so it becomes INT32_MAX, while a negative number out of range becomes 0.
  if (req.expires_day != c.ExpiresDay) c.ExpiresDay = req.expires_day > 0 ? INT32_MAX : 0;
  c.Validate();
  auto r = uc_.CreateOriginCertificate(ctx, c);
  // This is the one reply here that carries the private key; the later reads of an origin
  // certificate return the certificate without it.
  return {std::to_string(r.ID), r.Certificate, r.PrivateKey};
}

v1::QueryOriginCertificateResponse SiteCertService::QueryOriginCertificate(
    const Context& ctx, const v1::QueryOriginCertificateRequest& req) {
  cmd::QueryOriginCertificateCmd c{.ID = cmd::ParseIDOrZero(req.id),
                                   .Offset = static_cast<int32_t>(req.offset),
                                   .Limit = static_cast<int32_t>(req.limit),
                                   .Order = req.order,
                                   .Sort = req.sort};
  // Out of the 32-bit range is beyond every bound.
  if (req.limit != c.Limit) c.Limit = -1;
  // An offset of 4294967296 would wrap to 0 and show the first page again; as INT32_MAX it stays
  // far past the start. A limit out of range has already become -1.
  if (req.offset != c.Offset) c.Offset = req.offset > 0 ? INT32_MAX : 0;
  c.Validate();
  auto [rows, total] = uc_.QueryOriginCertificate(ctx, c);
  v1::QueryOriginCertificateResponse out;
  out.total = total;
  std::vector<v1::OriginCertificate> list;
  for (const auto& r : rows)
    list.push_back({std::to_string(r.ID), Hosts(r.Domain), r.ExpireAt, r.CreatedAt, r.UpdatedAt});
  // With no rows the reply's list keeps its default state and is not assigned an empty vector.
  if (!list.empty()) out.list = std::move(list);
  return out;
}

v1::GetOriginCertificateResponse SiteCertService::GetOriginCertificate(const Context& ctx,
                                                                       const v1::GetOriginCertificateRequest& req) {
  cmd::GetOriginCertificateCmd c{.ID = cmd::ParseIDOrZero(req.id),
                                 .OriginCertificateID = cmd::ParseIDOrZero(req.origin_certificate_id)};
  c.Validate();
  auto r = uc_.GetOriginCertificate(ctx, c);
  // The values are positional, and the hosts come last here but second in the rows of
  // QueryOriginCertificate, so the two initialisers cannot be swapped.
  return {std::to_string(r.ID), r.Certificate, r.ExpireAt, r.CreatedAt, r.UpdatedAt, Hosts(r.Domain)};
}

namespace admin {

void RegisterSiteCertAdminRoutes(server::http::Handlers& h, SiteCertService& svc) {
  // The route table comes from the admin package although the service implements the common
  // interface, which lets another listener register the same object under its own table.
  h.Add(api::admin::site::v1::RegisterSiteCertServiceHTTPServer(svc));
}

}  // namespace admin

}  // namespace qv::service
