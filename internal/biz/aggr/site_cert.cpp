/*
 * Issues, stores and distributes site certificates. An edge application first claims the database
 * row, then a pool task obtains the certificate, turns it into a row update and pushes it to the
 * site's nodes; uploads and automatic renewals end in the same store-then-push sequence. Origin
 * certificates are signed synchronously and only stored. The short-lived base objects keep nothing
 * but a reference to the factory, which owns the task pool and the stop flag. Background work
 * therefore holds a pointer to the factory, never to a base object, and the factory must be
 * stopped before the things it refers to go away.
 */
#include "internal/biz/aggr/site_cert.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <ctime>

#include "internal/biz/aggr/site.h"
#include "internal/model/cmd/ats.h"
#include "internal/constant/errors.h"
#include "internal/data/db/data.h"
#include "internal/repo/ats_repo.h"
#include "pkg/date/date.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

// The project's own Error carries a fuller text for logs than what(); the cast picks it out of
// exceptions caught by their standard base.
std::string What(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

// Comma between items, none at the ends: {"a.com", "*.a.com"} gives "a.com,*.a.com", and an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += items[i];
  }
  return out;
}

int64_t AsnUnix(const ASN1_TIME* t) {
  struct tm tm {};
  // The null test matters because ASN1_TIME_to_tm takes a null time as "now". A missing or
  // unreadable time becomes 0.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  // Certificate times are in UTC, so timegm is used; mktime would shift them by the server's time
  // zone.
  return static_cast<int64_t>(timegm(&tm));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string BrandName(int32_t brand) {
  if (brand == entity::CertBrandZeroSSL) return "ZeroSSL";
  if (brand == entity::CertBrandLetsEncrypt) return "Let's Encrypt";
  return "";
}

}  // namespace

std::optional<ParsedCert> ParseFirstCertificate(const std::string& pem) {
  // The BIO reads straight from the string's memory without copying it, so pem has to stay alive
  // until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const int ok = PEM_read_bio(bio, &name, &header, &data, &len);
  BIO_free(bio);
  // name, header and data are allocated only on success, so this early return has nothing to
  // release. From here on the function runs to its end, where all three are freed.
  if (ok != 1) return std::nullopt;
  std::optional<ParsedCert> out;
  if (std::string_view(name) == "CERTIFICATE") {
    // d2i_X509 moves the pointer it is given past the parsed bytes. Working on a copy keeps data
    // at the start of the block for OPENSSL_free.
    const unsigned char* p = data;
    if (X509* x = d2i_X509(nullptr, &p, len)) {
      ParsedCert c;
      c.not_before = AsnUnix(X509_get0_notBefore(x));
      c.not_after = AsnUnix(X509_get0_notAfter(x));
      // The decoded extension is a new object that must be freed here. A certificate without
      // alternative names gives null and leaves dns_names empty, which still counts as parsed.
      if (auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr))) {
        for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
          const GENERAL_NAME* g = sk_GENERAL_NAME_value(sans, i);
          // Alternative names can also be IP or e-mail addresses; only DNS entries are kept, and
          // d.dNSName is valid only for that type.
          if (g->type != GEN_DNS) continue;
          const ASN1_IA5STRING* s = g->d.dNSName;
          // The length is passed explicitly because ASN.1 strings need not end in a zero byte.
          c.dns_names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                   static_cast<std::size_t>(ASN1_STRING_length(s)));
        }
        GENERAL_NAMES_free(sans);
      }
      const X509_NAME* issuer = X509_get_issuer_name(x);
      // Each search starts after index i, so -1 begins at the first entry and a negative result
      // ends the loop. An issuer may have several organization entries, and they are kept in
      // order.
      for (int i = -1; (i = X509_NAME_get_index_by_NID(issuer, NID_organizationName, i)) >= 0;) {
        const ASN1_STRING* v = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, i));
        c.issuer_orgs.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                                   static_cast<std::size_t>(ASN1_STRING_length(v)));
      }
      X509_free(x);
      out = std::move(c);
    }
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return out;
}

// Integer division drops a partial day. A certificate valid for 90 days less one second spans
// 7775999 seconds: 2159 whole hours, hence 89 days.
int32_t ValidDays(const ParsedCert& c) { return static_cast<int32_t>((c.not_after - c.not_before) / 3600 / 24); }

bool HostBelongsToDomain(std::string_view host, std::string_view domain) {
  std::string h = Lower(host);
  const std::string d = Lower(domain);
  if (h.starts_with("*.")) h.erase(0, 2);
  if (d.empty()) return false;
  // The dot in the suffix keeps lookalikes out: for "example.com", "*.shop.example.com" is reduced
  // to "shop.example.com" and accepted, while "badexample.com" is refused.
  return h == d || (h.size() > d.size() && h.ends_with("." + d));
}

// ---------------------------------------------------------------------------------------------

SiteCertFactory::SiteCertFactory(SiteCertDeps deps, std::size_t apply_threads)
    : d_(deps), apply_pool_(apply_threads, 1 << 16) {
  // Runs in the constructor body, after all members are initialized, because the installed
  // callback uses the factory through a pointer. A temporary base object is enough, as the
  // callback does not refer to it.
  SiteCertBase(*this).RenewalCertificate(Context::Background());
}

SiteCertFactory::~SiteCertFactory() { Stop(); }

void SiteCertFactory::Stop() {
  // The callback holds a raw pointer to this factory, so it is removed first. Built() gives null
  // when no engine exists, and then there is nothing to remove.
  if (CertBase* engine = d_.certs.Built()) engine->SetAutoObtainCallback({});
  // Set before the pool is stopped, so that a task polling for its certificate sees the flag
  // within about 200 ms instead of waiting for the authority to finish.
  stopping_ = true;
  apply_pool_.Stop();
}

std::unique_ptr<SiteCertBase> SiteCertFactory::NewSiteCertBase() { return std::make_unique<SiteCertBase>(*this); }

// ---------------------------------------------------------------------------------------------
// Edge certificate

int32_t SiteCertBase::GetCertExpireDay(const Context& ctx) {
  std::optional<entity::System> rec;
  try {
    rec = f_.d_.system.Get(ctx, cmd::SystemGetCmd{.ID = 0, .Key = std::string(entity::kKeyCertificate)});
  } catch (const std::exception& e) {
    log::Error("获取系统配置失败,获取证书到期时间失败：", {{"err", What(e)}});
    return entity::kDefaultCertExpireDay;
  }
  // A failed read, a missing record and a zero limit all fall back to the default window, so a
  // settings problem never stops a caller from computing a status.
  if (!rec || !rec->Certificate || rec->Certificate->limit == 0) {
    log::Error("获取系统配置的即将到期时间失败,请检查系统配置中的证书配置");
    return entity::kDefaultCertExpireDay;
  }
  return rec->Certificate->limit;
}

entity::SiteCert SiteCertBase::GetEdgeCertificateDo(const Context& ctx, int64_t site_id) {
  const int32_t window = GetCertExpireDay(ctx);
  auto row = f_.d_.repo.GetEdgeCertificate(ctx, site_id);
  // The call writes the shown status into the row, which is why its result is not used here.
  row.GetEdgeCertificateStatus(window, f_.d_.clock.NowUnix());
  return row;
}

void SiteCertBase::ApplyEdgeCertificateDo(const Context& ctx, const cmd::ApplyEdgeCertificateCmd& c) {
  auto row = f_.d_.repo.GetEdgeCertificate(ctx, c.ID);
  const int32_t window = GetCertExpireDay(ctx);
  const int16_t stored = row.Status;
  // Computed on a copy, since the call changes the record's status and MarkEdgeApplying below
  // needs the row as it was read.
  const int16_t shown = entity::SiteCert(row).GetEdgeCertificateStatus(window, f_.d_.clock.NowUnix());
  // An uploaded certificate can be replaced by an issued one at any time. An issued one is refused
  // while its stored status is applying or its shown status is normal, so failed rows and those
  // already inside the expiry window may apply again.
  if (row.ID != 0 && row.Source != entity::UploadCertType &&
      (stored == entity::CertApplyStatus || shown == entity::CertNormal))
    throw constant::ErrorApplyCertStatus;
  // Simultaneous applications: the database lets one of them create or mark the row; the others
  // find it taken and are refused as if they had read it afterwards.
  if (row.ID != 0) {
    if (!f_.d_.repo.MarkEdgeApplying(ctx, row)) throw constant::ErrorApplyCertStatus;
  } else {
    try {
      f_.d_.repo.CreateEdgeCertificate(
          ctx, cmd::ApplyEdgeCertificateCmd{.ID = c.ID, .Source = entity::ApplyCertType, .Status = entity::CertApplyStatus});
    } catch (const data::UniqueViolation&) {
      throw constant::ErrorApplyCertStatus;
    }
  }
  const int64_t site_id = c.ID;
  // The task outlives this object: it makes its own.
  SiteCertFactory* f = &f_;
  // The row already says applying at this point. If the pool takes no task, it must be set to
  // failed, or the check above would refuse every later application for this site.
  if (!f_.apply_pool_.TrySubmit([f, site_id] { SiteCertBase(*f).ApplyCert(site_id); })) {
    log::Error("调用申请证书失败：", {{"err", "application queue full or stopped"}, {"site", site_id}});
    f_.d_.repo.UpdateCertificate(ctx, cmd::UpdateCertificateCmd{.ID = site_id, .Status = entity::CertFail});
  }
}

void SiteCertBase::ApplyCert(int64_t site_id) {
  // The task runs after the request has returned, so it uses a background context rather than the
  // caller's.
  const Context bg = Context::Background();
  // Shared ending for the failed steps: marks the row failed and logs the cause. The write has its
  // own try so that a database error neither leaves the task nor hides the first error.
  auto fail = [&](std::string_view msg, const std::string& err) {
    try {
      f_.d_.repo.UpdateCertificate(bg, cmd::UpdateCertificateCmd{.ID = site_id, .Status = entity::CertFail});
    } catch (const std::exception& e) {
      log::Error("更新证书状态失败：", {{"err", What(e)}, {"site", site_id}});
    }
    log::Error(msg, {{"err", err}, {"site", site_id}});
  };
  CertBase* engine = nullptr;
  try {
    engine = &f_.d_.certs.NewCertBase();
  } catch (const std::exception& e) {
    return fail("获取证书工厂失败：", What(e));
  }
  entity::Site site;
  try {
    site = f_.d_.sites.GetSiteByID(bg, site_id);
  } catch (const std::exception& e) {
    return fail("申请证书：查询站点信息失败：", What(e));
  }
  if (site.ID == 0) return;
  ObtainResult result;
  try {
    result = engine->Obtain(bg, site.Domain);
  } catch (const std::exception& e) {
    return fail("调用申请证书失败：", What(e));
  }
  entity::CertFileMixMetadata files;
  // Waits in 200 ms slices instead of blocking in get(), so that Stop can end the task. Leaving
  // here does not touch the row, which stays marked as applying.
  while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (f_.stopping_) return;
  try {
    // get() rethrows whatever the engine stored in the future, so issuing errors surface here and
    // not at the Obtain call.
    files = result.get();
  } catch (const std::exception& e) {
    return fail("获取证书失败：", What(e));
  }
  // A certificate that is empty or does not parse raises no exception; it comes back as an update
  // with the failed status, is saved like a good one, and the status test below then skips the
  // push.
  auto update = HandleCert(files, site_id);
  try {
    f_.d_.repo.UpdateCertificate(bg, update);
  } catch (const std::exception& e) {
    log::Error("更新证书状态失败：", {{"err", What(e)}, {"site", site_id}});
  }
  if (update.Status != entity::CertNormal) return;
  try {
    SendEdgeCertificate(bg, site_id, files.Certificate, site.Domain, files.PrivateKey);
  } catch (const std::exception& e) {
    // A failed push is only logged: the certificate is already stored and its row stays valid, so
    // SendEdgeCertToNode can still deliver it later.
    log::Error(site.Domain + "下发证书失败：", {{"err", What(e)}});
  }
}

cmd::UpdateCertificateCmd SiteCertBase::HandleCert(const entity::CertFileMixMetadata& files, int64_t site_id) {
  if (files.Certificate.empty()) {
    log::Error("证书为空", {{"site", site_id}});
    return {.ID = site_id, .Status = entity::CertFail};
  }
  auto parsed = ParseFirstCertificate(files.Certificate);
  if (!parsed) {
    log::Error("解析证书失败：", {{"err", "no certificate"}, {"site", site_id}});
    return {.ID = site_id, .Status = entity::CertFail};
  }
  // The authority that really issued it; the metadata keeps the brand tried first.
  const int32_t brand = files.Brand != 0 ? files.Brand : files.Metadata.Brand;
  // Names, expiry and day count are read from the certificate itself, not from what was requested.
  // The failure updates above set nothing but the site and the status.
  return {.ID = site_id,
          .Status = entity::CertNormal,
          .Domain = Join(parsed->dns_names),
          .Brand = BrandName(brand),
          .Certificate = files.Certificate,
          .PrivateKey = files.PrivateKey,
          .ExpireAt = parsed->not_after,
          .ValidDay = ValidDays(*parsed)};
}

void SiteCertBase::UploadEdgeCertificateDo(const Context& ctx, int64_t site_id, const std::string& certificate,
                                           const std::string& private_key) {
  auto row = f_.d_.repo.GetEdgeCertificate(ctx, site_id);
  auto parsed = ParseFirstCertificate(certificate);
  // Checked before any write, so an unreadable text leaves the existing row as it was.
  if (!parsed) throw constant::ErrorParseCert;
  const std::string domain = Join(parsed->dns_names);
  // For uploads the brand is the issuer's organization names as they stand in the certificate,
  // whereas issued certificates get a fixed name from their brand number.
  const std::string brand = Join(parsed->issuer_orgs);
  const cmd::UpdateCertificateCmd update{.ID = site_id,
                                         .Status = entity::CertNormal,
                                         .Source = entity::UploadCertType,
                                         .Domain = domain,
                                         .Brand = brand,
                                         .Certificate = certificate,
                                         .PrivateKey = private_key,
                                         .ExpireAt = parsed->not_after,
                                         .ValidDay = ValidDays(*parsed)};
  bool created = false;
  if (row.ID == 0) {
    try {
      f_.d_.repo.CreateEdgeCertificate(ctx, cmd::ApplyEdgeCertificateCmd{.ID = site_id,
                                                                         .Certificate = certificate,
                                                                         .PrivateKey = private_key,
                                                                         .Source = entity::UploadCertType,
                                                                         .Brand = brand,
                                                                         .ExpireAt = parsed->not_after,
                                                                         .Status = entity::CertNormal,
                                                                         .Domain = domain,
                                                                         .CertType = entity::EdgeCertType,
                                                                         .ValidDay = ValidDays(*parsed)});
      created = true;
    } catch (const data::UniqueViolation&) {
      // Another write made the row meanwhile: the upload replaces it.
    }
  }
  // Reached both when the row existed at the start and when the insert lost to another write, so
  // the upload ends up stored either way.
  if (!created) f_.d_.repo.UpdateCertificate(ctx, update);
  auto site = f_.d_.sites.GetSiteByID(ctx, site_id);
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  try {
    SendEdgeCertificate(ctx, site_id, certificate, site.Domain, private_key);
  } catch (const std::exception& e) {
    log::Error(site.Domain + "下发证书失败：", {{"err", What(e)}});
  }
}

void SiteCertBase::SendEdgeCertificate(const Context& ctx, int64_t site_id, const std::string& certificate,
                                       const std::string& domain, const std::string& private_key) {
  // Nodes are looked up at the time of the push. Errors from the lookup or the sending pass to the
  // callers in this class, which log them and carry on.
  auto nodes = f_.d_.site_factory.NewSiteBase()->GetNodesBySiteID(ctx, site_id);
  f_.d_.ats.SendCert(ctx, nodes, cmd::SendCertAtsCmd{.cert = certificate, .domain = domain, .key = private_key});
}

void SiteCertBase::SendEdgeCertToNode(const Context& ctx, const std::string& site_domain, int64_t site_id,
                                      const std::vector<entity::Node>& nodes) {
  auto row = f_.d_.repo.GetEdgeCertificate(ctx, site_id);
  // A row that is still applying for the first time has no texts yet, so it is skipped silently.
  if (row.ID == 0 || row.Certificate.empty() || row.PrivateKey.empty()) return;
  f_.d_.ats.SendCert(ctx, nodes, cmd::SendCertAtsCmd{.cert = row.Certificate, .domain = site_domain, .key = row.PrivateKey});
}

std::vector<entity::SiteCert> SiteCertBase::QueryEdgeCertificate(const Context& ctx,
                                                                 const cmd::QueryEdgeCertificateCmd& c) {
  return f_.d_.repo.QueryEdgeCertificate(ctx, c);
}

std::vector<entity::SiteCert> SiteCertBase::GetCertsBySiteIDsDO(const Context& ctx, const std::vector<int64_t>& ids) {
  return f_.d_.repo.GetCertsBySiteIDs(ctx, ids);
}

void SiteCertBase::RenewalCertificate(const Context&) {
  CertBase* engine = nullptr;
  try {
    engine = &f_.d_.certs.NewCertBase();
  } catch (const std::exception& e) {
    log::Error("获取证书工厂失败：", {{"err", What(e)}});
    // Without an engine there is nothing to hook into. The error is logged and swallowed, so that
    // constructing the factory still succeeds.
    return;
  }
  SiteCertFactory* f = &f_;
  // Captures the factory and not this, because the base object that installs the callback may be a
  // temporary, as in the factory's constructor.
  engine->SetAutoObtainCallback([f](const entity::CertFileMixMetadata& files) {
    const Context bg = Context::Background();
    const std::string& domain = files.Metadata.Domain;
    log::Debug("收到自动续签回调，域名：" + domain);
    SiteCertBase base(*f);
    entity::Site site;
    try {
      // The engine reports a renewal by domain only, so the site has to be found from it before
      // any row can be updated.
      site = f->d_.site_factory.NewSiteBase()->GetSiteByDomain(bg, domain);
    } catch (const std::exception& e) {
      log::Error("根据域名查询站点失败：", {{"err", What(e)}, {"domain", domain}});
      return;
    }
    if (site.ID == 0) {
      log::Error("域名不存在：", {{"domain", domain}});
      return;
    }
    auto update = base.HandleCert(files, site.ID);
    try {
      f->d_.repo.UpdateCertificate(bg, update);
    } catch (const std::exception& e) {
      log::Error("更新证书状态失败：", {{"err", What(e)}, {"site", site.ID}});
      // Nodes receive a renewed certificate only after it is stored, which keeps them from
      // presenting one the database does not know.
      return;
    }
    if (update.Status != entity::CertNormal) return;
    try {
      base.SendEdgeCertificate(bg, site.ID, files.Certificate, site.Domain, files.PrivateKey);
    } catch (const std::exception& e) {
      log::Error(site.Domain + "下发证书失败：", {{"err", What(e)}});
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Origin certificates

entity::SiteCert SiteCertBase::CreateOriginCertificateDo(const Context& ctx, cmd::CreateOriginCertificateCmd c) {
  auto site = f_.d_.sites.GetSiteByID(ctx, c.ID);
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  // A host outside the site's own names would let one customer obtain certificates for another's.
  for (const auto& h : c.Host)
    if (!HostBelongsToDomain(h, site.Domain)) throw constant::ErrorHostNotBelongSite;
  CertBase* engine = nullptr;
  try {
    engine = &f_.d_.certs.NewCertBase();
  } catch (const std::exception& e) {
    log::Error("调用申请证书失败：", {{"err", What(e)}});
    throw constant::ErrorSystem;
  }
  // Nothing the authority signs may outlive it.
  const int64_t not_after =
      date::GetFirstDateOfDay(f_.d_.clock.NowUnix()) + (static_cast<int64_t>(c.ExpiresDay) + 1) * 86400 - 1;
  // With ExpiresDay 1 the sum adds 2 * 86400 - 1 = 172799 seconds to the start of today, which is
  // the last second of tomorrow. An end equal to the authority's own is still accepted.
  if (not_after > engine->SelfCANotAfter()) throw constant::ErrorExpiresDayInvalid;
  entity::CertFileMixMetadata signed_cert;
  try {
    // Any algorithm value other than AlgorithmRSA is signed as ecdsa.
    signed_cert = engine->SelfSign(ctx, c.Host, c.Algorithm == cmd::AlgorithmRSA ? "rsa" : "ecdsa", c.ExpiresDay);
  } catch (const std::exception& e) {
    log::Error("调用申请证书失败：", {{"err", What(e)}});
    throw constant::ErrorSystem;
  }
  auto parsed = ParseFirstCertificate(signed_cert.Certificate);
  if (!parsed) throw constant::ErrorParseCert;
  // The command was taken by value, so it can be completed here without changing the caller's
  // copy. Expiry and days come from the signed certificate, not from the requested ExpiresDay.
  c.Certificate = signed_cert.Certificate;
  c.PrivateKey = signed_cert.PrivateKey;
  c.Source = entity::ApplyCertType;
  c.Status = entity::CertNormal;
  c.Brand = "";
  c.CertType = entity::OriginCertType;
  c.ExpireAt = parsed->not_after;
  c.ValidDay = ValidDays(*parsed);
  try {
    return f_.d_.repo.CreateOriginCertificate(ctx, c);
  } catch (const std::exception& e) {
    log::Error("保存源站证书失败", {{"err", What(e)}, {"site", c.ID}});
    // The detailed cause goes to the log and the caller gets a general data error. The signed
    // certificate and its key are dropped with it, so a retry signs a new one.
    throw constant::ErrorData;
  }
}

std::pair<std::vector<entity::SiteCert>, int64_t> SiteCertBase::QueryOriginCertificateDo(
    const Context& ctx, const cmd::QueryOriginCertificateCmd& c) {
  return f_.d_.repo.QueryOriginCertificate(ctx, c);
}

entity::SiteCert SiteCertBase::GetOriginCertificateDo(const Context& ctx, const cmd::GetOriginCertificateCmd& c) {
  auto row = f_.d_.repo.GetOriginCertificate(ctx, c.OriginCertificateID);
  // The lookup is by certificate ID alone, so ownership is checked here. A foreign row and a
  // missing one give the same empty record, which does not reveal that the ID exists.
  if (row.ID == 0 || row.SiteID != c.ID) return {};
  // Clears the key in the local copy only; the stored row keeps it.
  row.PrivateKey.clear();
  return row;
}

}  // namespace qv::aggr
