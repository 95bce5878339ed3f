/*
 * Checks the site certificate commands and, for an upload, proves that certificate and key belong
 * together. FirstBlock finds the wanted PEM block, OpenSSL parses certificate and key, and their
 * public parts are compared. The commands that create and list origin certificates are changed by
 * Validate, which strips hosts or fills in defaults, so their fields are ready for use only
 * afterwards.
 */
#include "internal/model/cmd/site_cert.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "internal/model/cmd/edge_text.h"
#include "internal/constant/errors.h"
#include "pkg/domain/domain.h"

namespace qv::cmd {

namespace {

// These deleters let unique_ptr release the OpenSSL objects, so the early returns below need no
// cleanup of their own.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The first PEM block of the given type in the text, as DER; empty when none.
std::string FirstBlock(const std::string& text, std::string_view type_suffix, bool exact) {
  // The BIO reads straight from the text without copying it, so the text must outlive the BIO.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Fails at the end of the text as well as on a broken block, which ends the loop. Nothing was
    // handed over in that case, so there is nothing to free.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) return {};
    std::string_view n(name);
    // The suffix form accepts "RSA PRIVATE KEY" and "EC PRIVATE KEY" for "PRIVATE KEY"; the exact
    // form refuses "TRUSTED CERTIFICATE" for "CERTIFICATE".
    bool match = exact ? n == type_suffix : n.ends_with(type_suffix);
    // The match and the copy must come before the frees, because n and data point into the freed
    // memory.
    std::string der = match ? std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len)) : std::string();
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (match) return der;
  }
}

}  // namespace

bool CertificateKeyPairLoads(const std::string& certificate, const std::string& private_key) {
  std::string cert_der = FirstBlock(certificate, "CERTIFICATE", true);
  if (cert_der.empty()) return false;
  // d2i_X509 moves the pointer it is given, so it gets this separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(cert_der.data());
  std::unique_ptr<X509, X509Free> leaf(d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
  if (!leaf) return false;
  if (FirstBlock(private_key, "PRIVATE KEY", false).empty()) return false;
  std::unique_ptr<BIO, BioFree> kb(BIO_new_mem_buf(private_key.data(), static_cast<int>(private_key.size())));
  // The callback supplies an empty passphrase. Without it OpenSSL would prompt on the terminal and
  // could block the process; a key that needs a real passphrase fails to load instead.
  std::unique_ptr<EVP_PKEY, PKeyFree> key(
      PEM_read_bio_PrivateKey(kb.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  if (!key) return false;
  // The leaf still owns this key, so it must not be freed here.
  EVP_PKEY* pub = X509_get0_pubkey(leaf.get());
  // EVP_PKEY_eq can return negative values, which would count as true without the comparison with
  // 1.
  return pub != nullptr && EVP_PKEY_eq(pub, key.get()) == 1;
}

void ApplyEdgeCertificateCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
}

void GetEdgeCertificateCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
}

void UploadEdgeCertificateCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (Certificate.empty()) throw constant::ErrorCertificateEmpty;
  if (PrivateKey.empty()) throw constant::ErrorPrivateKeyEmpty;
  if (!CertificateKeyPairLoads(Certificate, PrivateKey)) throw constant::ErrorCertificateInvalid;
}

void CreateOriginCertificateCmd::Validate() {
  if (Host.empty()) throw constant::ErrInvalidHostEmpty;
  // Both flags are collected over the whole list, so the wildcard and the apex host may stand in
  // any order and beside further hosts.
  bool wildcard = false;
  bool apex = false;
  for (auto& h : Host) {
    if (h.size() > 1 && h.starts_with("*.")) wildcard = true;
    if (domain::ValidateDomain(h) == domain::DomainCheck::kRegistrable) apex = true;
    h = RemoveBlanks(h);
  }
  if (!wildcard || !apex) throw constant::ErrInvalidHostIllegal;
  // What is signed must be a host name: no invisible, look-alike or separator characters.
  for (const auto& h : Host)
    if (!domain::IsCertificateHostName(h)) throw constant::ErrInvalidHostIllegal;
  if (Algorithm != AlgorithmRSA && Algorithm != AlgorithmECDSA) throw constant::ErrorAlgorithmInvalid;
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (ExpiresDay <= 0) throw constant::ErrorExpiresDayInvalid;
}

void QueryOriginCertificateCmd::Validate() {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (Limit != 0 && (Limit < 1 || Limit > 500)) throw constant::ErrorLimitIllegal;
  if (Order.empty()) Order = "desc";
  if (Order != "asc" && Order != "desc") throw constant::ErrorOrderIllegal;
  if (Sort.empty()) Sort = "created_at";
  if (Sort != "created_at" && Sort != "updated_at") throw constant::ErrorSortIllegal;
}

void GetOriginCertificateCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (OriginCertificateID == 0) throw constant::ErrorOriginCertificateIDEmpty;
}

}  // namespace qv::cmd
