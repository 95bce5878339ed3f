// The own certificate authority: its directory at start, signing, and the store's rows.
#include "internal/biz/aggr/cert_ca.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "pkg/date/date.h"
#include "pkg/errors/error.h"
#include "pkg/fileop/fileop.h"
#include "pkg/log/log.h"

namespace qv::aggr {
namespace {

namespace fs = std::filesystem;

// 2026-03-10 15:00:00 in the service's zone.
const int64_t kNow = date::FromCivil({2026, 3, 10, 15, 0, 0});

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

X509* ParseCert(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return c;
}

int64_t AsnUnix(const ASN1_TIME* t) {
  struct tm tm {};
  ASN1_TIME_to_tm(t, &tm);
  return timegm(&tm);
}

std::string Refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class CertCATest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("qv-ca-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::shared_ptr<SelfSigner> Open(const fs::path& dir) {
    if (!db_) db_ = OpenSqliteDB((root_ / "store" / "ca.db").string());
    auto signer = OpenCA(dir.string(), db_, "sqlite3", clock_);
    AwaitCA(*signer);
    return signer;
  }

  fs::path root_;
  FakeClock clock_{kNow * 1000};
  std::shared_ptr<SelfCertDB> db_;
};

TEST_F(CertCATest, DirectoryAtStart) {
  const fs::path dir = root_ / "a" / "ca";
  Open(dir);
  ASSERT_TRUE(fs::exists(dir / "cert.pem"));
  EXPECT_EQ(Mode(dir / "cert.pem"), 0644u);
  EXPECT_EQ(Mode(dir / "priv.pem"), 0600u);
  EXPECT_TRUE(fs::exists(root_ / "store" / "ca.db"));
  const std::string cert = ReadAll(dir / "cert.pem");
  const std::string key = ReadAll(dir / "priv.pem");

  X509* ca = ParseCert(cert);
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(X509_check_ca(ca), 1);
  EXPECT_EQ(AsnUnix(X509_get0_notAfter(ca)) - AsnUnix(X509_get0_notBefore(ca)), 87600LL * 3600);
  EXPECT_EQ(AsnUnix(X509_get0_notBefore(ca)), kNow - 300);
  EVP_PKEY* pub = X509_get0_pubkey(ca);
  EXPECT_TRUE(EVP_PKEY_is_a(pub, "RSA"));
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 2048);
  X509_free(ca);

  // A second start reuses both files unchanged.
  Open(dir);
  EXPECT_EQ(ReadAll(dir / "cert.pem"), cert);
  EXPECT_EQ(ReadAll(dir / "priv.pem"), key);

  // One file alone: a new authority replaces both, and a warning names the missing file.
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) {
    if (l.find("missing=") != std::string_view::npos) lines.emplace_back(l);
  });
  fs::remove(dir / "priv.pem");
  EXPECT_EQ(Refusal([&] { Open(dir); }), "");
  fs::remove(dir / "cert.pem");
  EXPECT_EQ(Refusal([&] { Open(dir); }), "");
  log::SetSink({});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("WARN ") && lines[0].find("missing=priv.pem") != std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("missing=cert.pem"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("no longer chain"), std::string::npos) << lines[1];
  EXPECT_NE(ReadAll(dir / "cert.pem"), cert);
  EXPECT_NE(ReadAll(dir / "priv.pem"), key);
  EXPECT_EQ(Mode(dir / "priv.pem"), 0600u);
  Open(dir);  // the new pair matches

  // A pair that does not belong together.
  const fs::path other = root_ / "other";
  Open(other);
  { std::ofstream(dir / "cert.pem") << ReadAll(other / "cert.pem"); }
  EXPECT_EQ(Refusal([&] { Open(dir); }), "CAKeyMismatch");

  // A path that is a file.
  { std::ofstream(root_ / "file") << "x"; }
  EXPECT_EQ(Refusal([&] { Open(root_ / "file"); }), "CAPathNotDir");
}

// Under umask 000 every directory the service creates still gets its own mode: the package store
// and the authority's directories, parents included.
TEST_F(CertCATest, CreatedDirectoriesIgnoreTheUmask) {
  const mode_t old = ::umask(0);
  struct Restore {
    mode_t m;
    ~Restore() { ::umask(m); }
  } restore{old};
  fileop::MakeDir((root_ / "share" / "version" / "7").string());
  db_ = OpenSqliteDB((root_ / "db" / "sub" / "ca.db").string());
  Open(root_ / "ca" / "sub");
  for (auto d : {"share", "share/version", "share/version/7", "db", "db/sub", "ca", "ca/sub"})
    EXPECT_EQ(Mode(root_ / d), 0755u) << d;
  EXPECT_EQ(Mode(root_ / "ca" / "sub" / "priv.pem"), 0600u);
  EXPECT_EQ(Mode(root_ / "ca" / "sub" / "cert.pem"), 0644u);
  // A file in the way is an error, not a directory.
  { std::ofstream(root_ / "file") << "x"; }
  EXPECT_TRUE(fileop::CreateDirectories(root_ / "file" / "x", 0755));
}

TEST_F(CertCATest, SignRecordsEveryCertificate) {
  const fs::path dir = root_ / "ca";
  auto signer = Open(dir);
  X509* ca = ParseCert(ReadAll(dir / "cert.pem"));
  ASSERT_NE(ca, nullptr);

  struct Case {
    std::string algo;
    const char* key_type;
    int bits;
  } cases[] = {{"ecdsa", "EC", 256}, {"rsa", "RSA", 2048}};
  std::vector<std::string> ids, serials;
  for (const auto& c : cases) {
    auto out = Sign(*signer, c.algo, 365, {"www.example.com", "example.com", "10.0.0.1"});
    X509* cert = ParseCert(out.certificate);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(ca)), 1);
    EXPECT_EQ(X509_check_issued(ca, cert), X509_V_OK);
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    EXPECT_TRUE(EVP_PKEY_is_a(pub, c.key_type));
    EXPECT_EQ(EVP_PKEY_get_bits(pub), c.bits);
    // The key handed out belongs to the certificate.
    BIO* b = BIO_new_mem_buf(out.private_key.data(), static_cast<int>(out.private_key.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(X509_check_private_key(cert, k), 1);
    EVP_PKEY_free(k);
    // Valid from today's midnight to the end of the day 365 days ahead.
    const int64_t midnight = date::GetFirstDateOfDay(kNow);
    EXPECT_EQ(AsnUnix(X509_get0_notBefore(cert)), midnight);
    EXPECT_EQ(AsnUnix(X509_get0_notAfter(cert)), midnight + 366 * 86400 - 1);
    EXPECT_EQ(X509_check_host(cert, "www.example.com", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(cert, "10.0.0.1", 0), 1);
    // The id names the serial and the CA's key identifier.
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* dec = BN_bn2dec(bn);
    serials.emplace_back(dec);
    OPENSSL_free(dec);
    BN_free(bn);
    EXPECT_EQ(out.id.rfind("id-" + serials.back() + "+", 0), 0u) << out.id;
    ids.push_back(out.id);
    X509_free(cert);
  }
  X509_free(ca);
  EXPECT_EQ(Refusal([&] { Sign(*signer, "RSA", 1, {"x.test"}); }), "UnsupportedAlgorithm");

  // One row per signing, serial and key id kept as BLOB (a 40-digit serial would lose digits as a number).
  sqlite3* db = db_->get();
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT typeof(serial_number), CAST(serial_number AS TEXT), typeof(authority_key_identifier), "
                               "CAST(authority_key_identifier AS TEXT), CAST(status AS TEXT), reason, sans, common_name "
                               "FROM certificates ORDER BY rowid",
                               -1, &st, nullptr),
            SQLITE_OK);
  int n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
    EXPECT_EQ(text(0), "blob");
    EXPECT_EQ(text(1), serials[n]);
    EXPECT_EQ(text(2), "blob");
    EXPECT_EQ(ids[n], "id-" + text(1) + "+" + text(3));
    EXPECT_EQ(text(4), "good");
    EXPECT_EQ(sqlite3_column_int(st, 5), 0);
    EXPECT_EQ(text(6), "[\"www.example.com\",\"example.com\"]");
    EXPECT_EQ(sqlite3_column_type(st, 7), SQLITE_TEXT);
    ++n;
  }
  sqlite3_finalize(st);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ocsp_responses", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
}

TEST(CertCAReq, ValidityWindowIsWholeLocalDays) {
  // 23:30 local is still "today"; one day ahead ends at 23:59:59 tomorrow.
  const int64_t late = date::FromCivil({2026, 3, 10, 23, 30, 0});
  auto r = CreateReq("csr", 1, late);
  EXPECT_EQ(r.not_before, date::FromCivil({2026, 3, 10, 0, 0, 0}));
  EXPECT_EQ(r.not_after, date::FromCivil({2026, 3, 11, 23, 59, 59}));
}

}  // namespace
}  // namespace qv::aggr
