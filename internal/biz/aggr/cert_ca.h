#pragma once
// The service's own certificate authority: an RSA key and a self-signed CA certificate in one
// directory ("cert.pem" 0644, "priv.pem" 0600), and an SQLite store that records every certificate
// it signs ("certificates"; "ocsp_responses" is created and never written). It only signs.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/clock/clock.h"

struct sqlite3;

namespace qv::aggr {

// "rsa" (RSA 2048) or "ecdsa" (P-256).
using CertSelfSignAlgorithm = std::string;

// The CA identity: subject of the CA certificate and of every request it signs.
struct CsrName {
  std::string C, ST, L, O, OU;
};
const std::vector<CsrName>& csrNames();
// Where the CA certificate is published; written into every signed certificate.
inline constexpr std::string_view kSelfCAIssuerURL = "http://ca.quorvel.invalid/cert.pem";

// The store handle; statements on it are serialised by SQLite.
class SelfCertDB {
 public:
  explicit SelfCertDB(sqlite3* db) : db_(db) {}
  ~SelfCertDB();
  SelfCertDB(const SelfCertDB&) = delete;
  SelfCertDB& operator=(const SelfCertDB&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_;
};

// Opens (creating its parent directory and the file) and creates or upgrades both tables.
// Throws PlainError with the cause (a directory it cannot write among them), fileop::Refused for a
// file or directory other users can write.
std::shared_ptr<SelfCertDB> OpenSqliteDB(const std::string& path);

struct SelfSigner;

// Opens the authority in `dir`, creating the directory (0755). When either file is missing, a new
// CA replaces both (with a warning naming the missing file when the other was present): its key is
// made and both files written on a thread of the signer's own, so this returns at once; Sign and
// CANotAfter wait for it (and throw ErrorSystem when it failed; the failure is logged with the
// directory), and destroying the signer ends the search and joins the thread. Throws PlainError:
// "ca path must be dir", a key that does not match the certificate, a read failure, a directory
// the new files cannot be written to; fileop::Refused for a directory or file other users can
// write (or a key they can read).
std::shared_ptr<SelfSigner> OpenCA(const std::string& dir, std::shared_ptr<SelfCertDB> db, const std::string& driver_name,
                                   const Clock& clock, std::string issuer_url = std::string(kSelfCAIssuerURL));
// Waits until the authority is usable; throws what made a new one fail (key, write).
void AwaitCA(const SelfSigner& signer);

// End of the CA certificate's validity (Unix seconds).
int64_t CANotAfter(const SelfSigner& signer);

struct SignedCert {
  std::string id;  // "id-" + decimal serial + "+" + authority key identifier (lower-case hex)
  std::string certificate;
  std::string private_key;
};
// A certificate for the hosts, valid from today's midnight to the end of the day expire_days
// ahead (Asia/Shanghai), with a key of its own; recorded in the store before it is handed out.
// Throws PlainError("unsupported algorithm") for another algorithm.
SignedCert Sign(SelfSigner& signer, const CertSelfSignAlgorithm& algorithm, int expire_days,
                const std::vector<std::string>& hosts);

// Key pair and CSR (PEM) for the CA identity and the hosts.
struct CertificateRequest {
  std::string algo;  // "rsa" or "ecdsa"
  int size = 0;
  std::vector<std::string> hosts;
};
std::pair<std::string, std::string> BuildCertificateRequest(const CertificateRequest& req);

struct SignRequest {
  std::string csr;
  int64_t not_before = 0;  // Unix seconds
  int64_t not_after = 0;
};
SignRequest CreateReq(const std::string& csr_pem, int expire_days, int64_t now_unix);

}  // namespace qv::aggr
