/*
 * Runs a private certificate authority: it loads or creates the root, signs origin certificates
 * with it and records them in an SQLite store. OpenSqliteDB comes first, since OpenCA takes the
 * store and returns a SelfSigner that either holds the parsed root already or has a thread still
 * making it. Sign waits for that root, builds a key and a request, turns the request into a
 * certificate, inserts its row and only then returns the PEM texts. The SelfSigner is the shared
 * state: its root is published once under a mutex and read freely afterwards. Failures are
 * reported by throwing.
 */
#include "internal/biz/aggr/cert_ca.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/date/date.h"
#include "pkg/errors/error.h"
#include "pkg/fileop/fileop.h"
#include "pkg/log/log.h"
#include "pkg/runner/cpus.h"

namespace qv::aggr {

namespace fs = std::filesystem;

namespace {

// Takes the oldest queued OpenSSL error as the cause and drops the rest. The queue belongs to the
// thread and outlives the call, so leftovers would be reported as the cause of a later, unrelated
// failure.
[[noreturn]] void Fail(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::string msg(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  throw PlainError(msg);
}

// The free function is part of the type, so the owners below carry no deleter state and release
// their object on each throw path.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The BIO keeps ownership of the bytes p points to, so they are copied out before the caller's BIO
// is freed.
std::string BioText(BIO* b) {
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  return std::string(p, static_cast<size_t>(n));
}

// The BIO reads the caller's memory in place, so the text behind `s` must outlive it; do not pass
// a temporary string.
BioPtr MemBio(std::string_view s) { return BioPtr(BIO_new_mem_buf(s.data(), static_cast<int>(s.size()))); }

std::string CertPEM(X509* c) {
  BioPtr b(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(b.get(), c) != 1) Fail("PEM_write_bio_X509");
  return BioText(b.get());
}

std::string KeyPEM(EVP_PKEY* k) {
  BioPtr b(BIO_new(BIO_s_mem()));
  // The traditional form names the key type in its PEM header ("RSA PRIVATE KEY", "EC PRIVATE
  // KEY") instead of using PKCS#8. No cipher is passed, so the text is unencrypted.
  if (PEM_write_bio_PrivateKey_traditional(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    Fail("PEM_write_bio_PrivateKey");
  return BioText(b.get());
}

// 20 random bytes with the top bit cleared: a positive serial of at most 159 bits.
void SetRandomSerial(X509* c) {
  unsigned char buf[20];
  if (RAND_bytes(buf, sizeof buf) != 1) Fail("RAND_bytes");
  buf[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(buf, sizeof buf, nullptr);
  ASN1_INTEGER* ai = BN_to_ASN1_INTEGER(bn, nullptr);
  // The certificate takes a copy, so both temporaries are still freed here.
  X509_set_serialNumber(c, ai);
  ASN1_INTEGER_free(ai);
  BN_free(bn);
}

// Appends the non-empty fields in the fixed order C, ST, L, O, OU. It serves the root and the
// requests alike, and no common name is set: host names go into the subject alternative name only.
void FillName(X509_NAME* n) {
  for (const auto& e : csrNames()) {
    auto add = [&](const char* field, const std::string& v) {
      if (!v.empty())
        X509_NAME_add_entry_by_txt(n, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(v.c_str()), -1, -1, 0);
    };
    add("C", e.C);
    add("ST", e.ST);
    add("L", e.L);
    add("O", e.O);
    add("OU", e.OU);
  }
  if (X509_NAME_entry_count(n) == 0) throw PlainError(constant::plain::EmptySubject);
}

// Builds an extension from OpenSSL's configuration syntax. Values such as "hash" and "keyid" are
// computed from the two certificates in the context, so the subject's public key must be set
// before the key identifier is added.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) Fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void SetTime(ASN1_TIME* t, int64_t secs) {
  if (!ASN1_TIME_set(t, static_cast<time_t>(secs))) Fail("ASN1_TIME_set");
}

std::string Hex(const unsigned char* p, int n) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += hex[p[i] >> 4];
    out += hex[p[i] & 15];
  }
  return out;
}

std::string Rfc3339(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// ASN1_TIME_to_tm yields UTC, hence timegm; mktime would shift the result by the host's time zone.
int64_t AsnUnix(const ASN1_TIME* t) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(t, &tm) != 1) Fail("ASN1_TIME_to_tm");
  return static_cast<int64_t>(timegm(&tm));
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

PKey NewKey(std::string_view algo) {
  EVP_PKEY* k = nullptr;
  if (algo == "rsa") k = EVP_RSA_gen(2048);
  else if (algo == "ecdsa") k = EVP_EC_gen("P-256");
  else throw PlainError(constant::plain::UnsupportedAlgorithm);
  if (!k) Fail("key generation");
  return PKey(k);
}

// An RSA-2048 key whose search ends early (null) once `cancel` is set.
PKey CancellableRsaKey(const std::atomic<bool>& cancel) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (!ctx) Fail("EVP_PKEY_CTX_new_from_name");
  EVP_PKEY* k = nullptr;
  // The callback returning 0 ends the search.
  EVP_PKEY_CTX_set_app_data(ctx, const_cast<std::atomic<bool>*>(&cancel));
  EVP_PKEY_CTX_set_cb(ctx, [](EVP_PKEY_CTX* c) {
    return static_cast<std::atomic<bool>*>(EVP_PKEY_CTX_get_app_data(c))->load(std::memory_order_relaxed) ? 0 : 1;
  });
  const bool ok = EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) > 0 &&
                  EVP_PKEY_generate(ctx, &k) > 0 && k;
  EVP_PKEY_CTX_free(ctx);
  if (ok) return PKey(k);
  // Accepts null, which is what k holds when the search never produced a key.
  EVP_PKEY_free(k);
  // Tells a requested stop from a real failure: the first returns null with the error queue
  // emptied, the second throws.
  if (cancel) {
    ERR_clear_error();
    return nullptr;
  }
  Fail("key generation");
}

// Reads a whole file of the authority (a link is followed: operators may keep the files
// elsewhere); false when it does not exist. A file other users can write, or for the key read, is
// refused (fileop::Refused, naming it); other failures throw.
bool ReadFile(const fs::path& p, std::string& out, bool secret) {
  // O_NONBLOCK keeps the open from hanging on a FIFO. The checks below use the descriptor, so the
  // file examined is the one that is read even if the path is replaced meanwhile.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Only a missing file counts as absent. OpenCA answers absence by making a new authority, so a
    // permission or I/O error reported the same way would replace a root that still exists.
    if (errno == ENOENT) return false;
    throw PlainError("open " + p.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) why = "not a regular file";
  else why = fileop::OthersCanWrite(st);
  // The mask covers all group and other bits: 0600 and 0400 pass, 0640 is refused. It runs only
  // when no earlier check has set a reason, so the first one found is the one reported.
  if (why.empty() && secret && (st.st_mode & 077) != 0)
    why = fmt::format("other users can read it (mode {:04o}); make it 0600", st.st_mode & 07777);
  if (why.empty() && st.st_size > (1 << 20)) why = "larger than 1 MiB";
  if (!why.empty()) {
    ::close(fd);
    fileop::Refuse(p, why);
  }
  out.clear();
  char buf[8192];
  ssize_t n;
  // An interrupted read is retried; the loop ends at end of file (0) or on another error (-1).
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  // Saved at once, because close may overwrite errno before the message is built.
  const int err = errno;
  ::close(fd);
  if (n < 0) throw PlainError("read " + p.string() + ": " + std::strerror(err));
  return true;
}

void WriteFile(const fs::path& p, const std::string& data, mode_t mode) {
  if (auto ec = fileop::WriteFileAtomic(p, data, mode)) throw PlainError("write " + p.string() + ": " + ec.message());
}

struct NewCAFiles {
  std::string cert_pem, key_pem;
};

// Empty when `cancel` ended the key search.
std::optional<NewCAFiles> CreateCA(int64_t now, const std::atomic<bool>& cancel) {
  // The slow step comes first, so a cancelled run leaves before anything else is built.
  PKey key = CancellableRsaKey(cancel);
  if (!key) return std::nullopt;
  X509Ptr cert(X509_new());
  // Versions count from zero: 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  SetRandomSerial(cert.get());
  FillName(X509_get_subject_name(cert.get()));
  // Issuer equals subject, as a self-signed root needs; the subject must be filled in before it is
  // copied.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  // Rounds to the nearest minute and goes back five, so that clients whose clock runs slightly
  // behind accept the root. For now = 1000: 1030 / 60 * 60 = 1020, minus 300 gives 720.
  int64_t start = (now + 30) / 60 * 60 - 5 * 60;
  SetTime(X509_getm_notBefore(cert.get()), start);
  // 87600 hours are 3650 days, counted from the backdated start and not from now.
  SetTime(X509_getm_notAfter(cert.get()), start + int64_t{87600} * 3600);
  X509_set_pubkey(cert.get(), key.get());
  AddExt(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) Fail("X509_sign");
  return NewCAFiles{CertPEM(cert.get()), KeyPEM(key.get())};
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before SQLite's buffer is freed, since the throw needs it afterwards.
    std::string msg = err ? err : "sqlite error";
    sqlite3_free(err);
    throw PlainError(msg);
  }
}

// Columns added by later versions reach older store files through ALTER TABLE.
void Upgrade(sqlite3* db, const char* table, const std::vector<std::pair<const char*, const char*>>& cols) {
  std::set<std::string> have;
  sqlite3_stmt* st = nullptr;
  // Identifiers cannot be bound as parameters, so names are joined into the SQL; callers must pass
  // literals. Column 1 of the result is the column name.
  std::string q = std::string("PRAGMA table_info(") + table + ")";
  if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) throw PlainError(sqlite3_errmsg(db));
  while (sqlite3_step(st) == SQLITE_ROW) have.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  for (const auto& [name, type] : cols) {
    // SQLite rejects adding a column that exists, so this test is what lets the upgrade run at
    // every open.
    if (have.count(name)) continue;
    std::string alter = std::string("ALTER TABLE ") + table + " ADD COLUMN " + name + " " + type;
    Exec(db, alter.c_str());
  }
}

}  // namespace

const std::vector<CsrName>& csrNames() {
  static const std::vector<CsrName> names{{"GB", "England", "London", "Varoze Vuzedar", "Varoze Vuzedar Hosts"}};
  return names;
}

// sqlite3_close_v2 accepts null, which is what a failed open can leave in the handle.
SelfCertDB::~SelfCertDB() { sqlite3_close_v2(db_); }

std::shared_ptr<SelfCertDB> OpenSqliteDB(const std::string& path) {
  fs::path p(path);
  if (p.has_parent_path()) {
    if (auto ec = fileop::CreateDirectories(p.parent_path(), 0755))
      throw PlainError("mkdir " + p.parent_path().string() + ": " + ec.message());
  }
  // Runs before sqlite3_open_v2, which would otherwise create a missing file itself with SQLite's
  // default mode.
  if (auto ec = fileop::MakePrivateFile(p)) throw PlainError("open " + path + ": " + ec.message());
  // Every signing writes the store and its journal beside it: found out now, not by a customer.
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  if (auto ec = fileop::CheckWritable(dir)) throw PlainError("own CA store directory " + dir.string() + " cannot be written: " + ec.message());
  sqlite3* raw = nullptr;
  // FULLMUTEX makes SQLite serialise the calls on this connection, which signings on several
  // threads share.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Wrapped before rc is tested: SQLite usually hands out a handle even when the open fails, and
  // it has to be closed too.
  auto db = std::make_shared<SelfCertDB>(raw);
  if (rc != SQLITE_OK) throw PlainError("open " + path + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory"));
  // Waits up to five seconds for a lock held by another connection instead of failing with
  // SQLITE_BUSY at once.
  sqlite3_busy_timeout(raw, 5000);
  Exec(raw,
       "CREATE TABLE IF NOT EXISTS certificates (serial_number bytea NOT NULL, authority_key_identifier bytea NOT "
       "NULL, ca_label bytea, status bytea NOT NULL, reason int, expiry timestamptz, revoked_at timestamptz, pem bytea "
       "NOT NULL, issued_at timestamptz, not_before timestamptz, metadata jsonb, sans jsonb, common_name text)");
  Exec(raw,
       "CREATE TABLE IF NOT EXISTS ocsp_responses (serial_number bytea, authority_key_identifier bytea, body bytea, "
       "expiry timestamptz)");
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so columns it lacks are added
  // here.
  Upgrade(raw, "certificates",
          {{"ca_label", "bytea"}, {"reason", "int"}, {"expiry", "timestamptz"}, {"revoked_at", "timestamptz"},
           {"issued_at", "timestamptz"}, {"not_before", "timestamptz"}, {"metadata", "jsonb"}, {"sans", "jsonb"},
           {"common_name", "text"}});
  Upgrade(raw, "ocsp_responses", {{"body", "bytea"}, {"expiry", "timestamptz"}});
  return db;
}

namespace {

// The authority's certificate and key, parsed.
struct CAMaterial {
  X509Ptr ca;
  PKey key;
  std::string ca_ski;  // raw bytes of the CA's subject key identifier
};

CAMaterial ParseCA(const std::string& cert_pem, const std::string& key_pem, const fs::path& cert_path,
                   const fs::path& key_path) {
  CAMaterial m;
  {
    auto b = MemBio(cert_pem);
    m.ca.reset(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
    if (!m.ca) Fail("read ca certificate " + cert_path.string());
  }
  {
    auto b = MemBio(key_pem);
    // The callback supplies no passphrase, so an encrypted key fails to load instead of prompting
    // on the terminal and blocking the start.
    m.key.reset(PEM_read_bio_PrivateKey(b.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    if (!m.key) Fail("read ca key " + key_path.string());
  }
  // Compares the public halves, which catches a certificate and key from two different authorities
  // before anything is signed with them.
  if (X509_check_private_key(m.ca.get(), m.key.get()) != 1) {
    ERR_clear_error();
    throw PlainError(constant::plain::CAKeyMismatch);
  }
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(m.ca.get());
  if (ski) m.ca_ski.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)), ASN1_STRING_length(ski));
  return m;
}

}  // namespace

// The authority as its users share it. `ready` goes from false to true once; `m` and `error` are
// set no later than that and not written again, and exactly one of them is meaningful.
struct SelfSigner {
  std::shared_ptr<SelfCertDB> db;
  const Clock* clock = nullptr;
  std::string issuer_url;

  // Ready at once when both files were there; otherwise `maker` makes a new authority, and what
  // signs waits for it.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool ready = false;
  std::exception_ptr error;
  CAMaterial m;
  // Atomic because the key search polls it from the maker thread without holding `mu`.
  std::atomic<bool> cancel{false};
  std::thread maker;

  ~SelfSigner() {
    // The flag must precede the join, or destruction would wait for the whole key search. The join
    // keeps the members alive while Make still uses them.
    cancel = true;
    if (maker.joinable()) maker.join();
  }

  // Callers see ErrorSystem when the authority could not be made (logged with its path then);
  // `cause` gives them the failure itself.
  const CAMaterial& Material(bool cause = false) const {
    std::unique_lock lk(mu);
    // The predicate covers spurious wake-ups and a maker that finished before the wait began. The
    // reference returned below stays valid after the lock is released because `m` no longer
    // changes; it must not outlive the signer.
    cv.wait(lk, [&] { return ready; });
    if (error && cause) std::rethrow_exception(error);
    if (error) throw constant::ErrorSystem;
    return m;
  }

  // Body of the maker thread. A std::exception is caught and stored, as one escaping would
  // terminate the process, and `ready` is set on failure too, so that waiting callers get an error
  // instead of hanging.
  void Make(int64_t now, const fs::path& cert_path, const fs::path& key_path) {
    // Below the start's own work: only the first origin certificate needs the key.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    CAMaterial made;
    std::exception_ptr err;
    try {
      auto files = CreateCA(now, cancel);
      if (!files) throw PlainError("own CA not made: the process is stopping");
      // If the key write then fails, the next start finds a certificate without a key, and OpenCA
      // treats the pair as incomplete and makes a new one.
      WriteFile(cert_path, files->cert_pem, 0644);
      WriteFile(key_path, files->key_pem, 0600);
      made = ParseCA(files->cert_pem, files->key_pem, cert_path, key_path);
    } catch (const std::exception& e) {
      // A failure that comes with a requested stop is expected and is not logged.
      if (!cancel) log::Error("own CA could not be made", {{"dir", cert_path.parent_path().string()}, {"err", e.what()}});
      err = std::current_exception();
    }
    {
      // The result is built outside the lock and only moved in under it, so waiters see the
      // material, the error and `ready` change together.
      std::lock_guard lk(mu);
      m = std::move(made);
      error = err;
      ready = true;
    }
    cv.notify_all();
  }
};

// Returns in one of two states: with the root parsed from its files, or with a thread still making
// it, in which case the first user waits. A directory that cannot be used throws here.
std::shared_ptr<SelfSigner> OpenCA(const std::string& dir, std::shared_ptr<SelfCertDB> db, const std::string& driver_name,
                                   const Clock& clock, std::string issuer_url) {
  if (driver_name != "sqlite3") throw PlainError("unsupported store driver: " + driver_name);
  fs::path d(dir);
  std::error_code ec;
  auto st = fs::status(d, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw PlainError("stat " + dir + ": " + ec.message());
  if (!fs::exists(st)) {
    ec = fileop::CreateDirectories(d, 0755);
    if (ec) throw PlainError("mkdir " + dir + ": " + ec.message());
    // Asked again because `st` still describes the missing directory and would fail the test
    // below.
    st = fs::status(d, ec);
    if (ec) throw PlainError("stat " + dir + ": " + ec.message());
  }
  if (!fs::is_directory(st)) throw PlainError(constant::plain::CAPathNotDir);
  fileop::CheckDirectory(d);

  const fs::path cert_path = d / "cert.pem";
  const fs::path key_path = d / "priv.pem";
  std::string cert_pem, key_pem;
  const bool have_cert = ReadFile(cert_path, cert_pem, false);
  // Without a certificate the key is not read at all; whether one was left behind is looked up
  // separately further down.
  const bool have_key = have_cert && ReadFile(key_path, key_pem, true);

  auto s = std::make_shared<SelfSigner>();
  s->db = std::move(db);
  s->clock = &clock;
  s->issuer_url = std::move(issuer_url);
  if (have_cert && have_key) {
    // A damaged or mismatched pair throws and both files stay untouched; only a missing file leads
    // to a new authority.
    s->m = ParseCA(cert_pem, key_pem, cert_path, key_path);
    s->ready = true;
    return s;
  }
  // Both files are replaced together, even when only one was missing.
  const bool key_left = !have_cert && fs::exists(key_path, ec);
  // The case with both files has returned above, so have_cert here means that the key is missing.
  // With neither file, as on a first start, nothing is logged.
  if (have_cert || key_left)
    log::Warn("own CA incomplete: a new authority replaces both files; origin certificates signed by the old "
              "authority no longer chain to the new one",
              {{"dir", dir}, {"missing", have_cert ? "priv.pem" : "cert.pem"}});
  // The key search takes from tens of milliseconds to over a second: the start does not wait for
  // it, but a directory the files cannot be written to stops it.
  if (auto ec = fileop::CheckWritable(d)) throw PlainError("own CA directory " + dir + " cannot be written: " + ec.message());
  // The thread gets a plain pointer on purpose: a shared_ptr would keep the signer alive until the
  // key is found, and the destructor could then run on this very thread and join itself.
  s->maker = std::thread([raw = s.get(), now = clock.NowUnix(), cert_path, key_path] { raw->Make(now, cert_path, key_path); });
  return s;
}

// Blocks until the authority exists and throws the original failure, where the other users get
// ErrorSystem.
void AwaitCA(const SelfSigner& signer) { signer.Material(true); }

// Makes a fresh key and a request signed with it, and returns {request PEM, key PEM}.
std::pair<std::string, std::string> BuildCertificateRequest(const CertificateRequest& r) {
  PKey key = NewKey(r.algo);
  ReqPtr req(X509_REQ_new());
  X509_REQ_set_version(req.get(), 0);
  FillName(X509_REQ_get_subject_name(req.get()));
  GENERAL_NAMES* gens = sk_GENERAL_NAME_new_null();
  for (const auto& h : r.hosts) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    unsigned char ip[16];
    if (inet_pton(AF_INET, h.c_str(), ip) == 1 || inet_pton(AF_INET6, h.c_str(), ip) == 1) {
      ASN1_OCTET_STRING* os = a2i_IPADDRESS(h.c_str());
      GENERAL_NAME_set0_value(g, GEN_IPADD, os);
    } else {
      int type = GEN_DNS;
      auto at = h.find('@');
      if (at != std::string::npos && at > 0 && at + 1 < h.size() && h.find(' ') == std::string::npos) type = GEN_EMAIL;
      else if (h.find("://") != std::string::npos && h.find("://") > 0) type = GEN_URI;
      else if (!h.empty() && h[0] == '/') type = GEN_URI;
      ASN1_IA5STRING* s = ASN1_IA5STRING_new();
      ASN1_STRING_set(s, h.data(), static_cast<int>(h.size()));
      // set0 hands the string over to g, and the push hands g to the list, so freeing the list
      // releases them all.
      GENERAL_NAME_set0_value(g, type, s);
    }
    sk_GENERAL_NAME_push(gens, g);
  }
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  if (sk_GENERAL_NAME_num(gens) > 0) X509V3_add1_i2d(&exts, NID_subject_alt_name, gens, 0, 0);
  GENERAL_NAMES_free(gens);
  X509_REQ_add_extensions(req.get(), exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_set_pubkey(req.get(), key.get());
  if (X509_REQ_sign(req.get(), key.get(), EVP_sha256()) <= 0) Fail("X509_REQ_sign");
  BioPtr b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_REQ(b.get(), req.get());
  return {BioText(b.get()), KeyPEM(key.get())};
}

// Valid from the start of the current day through the last second of the day expire_days ahead.
// With 1 day the end is start + 2 * 86400 - 1, the last second of tomorrow; with 0 it is the end
// of today. The cast comes before the addition so that a large day count cannot overflow int.
SignRequest CreateReq(const std::string& csr_pem, int expire_days, int64_t now_unix) {
  int64_t start = date::GetFirstDateOfDay(now_unix);
  return SignRequest{csr_pem, start, start + (static_cast<int64_t>(expire_days) + 1) * 86400 - 1};
}

SignedCert Sign(SelfSigner& s, const CertSelfSignAlgorithm& algorithm, int expire_days,
                const std::vector<std::string>& hosts) {
  // Checked before the wait below, so an unknown algorithm fails at once and not after the root
  // has been made.
  if (algorithm != "rsa" && algorithm != "ecdsa") throw PlainError(constant::plain::UnsupportedAlgorithm);
  const CAMaterial& ca = s.Material();
  auto [csr_pem, key_pem] = BuildCertificateRequest({algorithm, algorithm == "rsa" ? 2048 : 256, hosts});
  const int64_t now = s.clock->NowUnix();
  SignRequest sr = CreateReq(csr_pem, expire_days, now);

  auto b = MemBio(sr.csr);
  ReqPtr req(PEM_read_bio_X509_REQ(b.get(), nullptr, nullptr, nullptr));
  if (!req) Fail("read csr");
  // X509_REQ_get_pubkey returns a reference of its own, which PKey releases.
  PKey pub(X509_REQ_get_pubkey(req.get()));
  if (!pub || X509_REQ_verify(req.get(), pub.get()) != 1) Fail("csr signature");

  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  SetRandomSerial(cert.get());
  X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(req.get()));
  // Copied from the root's subject, since verifiers find the issuer by comparing these two names.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.ca.get()));
  SetTime(X509_getm_notBefore(cert.get()), sr.not_before);
  SetTime(X509_getm_notAfter(cert.get()), sr.not_after);
  X509_set_pubkey(cert.get(), pub.get());
  // Only the subject alternative name is taken over from the request; usage and constraints are
  // fixed below whatever the request holds. X509_add_ext copies, so the list is freed afterwards.
  if (STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get())) {
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
      X509_EXTENSION* e = sk_X509_EXTENSION_value(exts, i);
      if (OBJ_obj2nid(X509_EXTENSION_get_object(e)) == NID_subject_alt_name) X509_add_ext(cert.get(), e, -1);
    }
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  }
  AddExt(cert.get(), ca.ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExt(cert.get(), ca.ca.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  AddExt(cert.get(), ca.ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert.get(), ca.ca.get(), NID_subject_key_identifier, "hash");
  // "always" turns a missing identifier into an error, so a root without a subject key identifier
  // makes signing throw here.
  AddExt(cert.get(), ca.ca.get(), NID_authority_key_identifier, "keyid:always");
  std::string aia = "caIssuers;URI:" + s.issuer_url;
  AddExt(cert.get(), ca.ca.get(), NID_info_access, aia.c_str());
  if (X509_sign(cert.get(), ca.key.get(), EVP_sha256()) <= 0) Fail("X509_sign");

  std::string pem = CertPEM(cert.get());
  // Serial in decimal and the AKI in hex, as the store's row and the certificate id name them.
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  char* dec = BN_bn2dec(bn);
  std::string serial = dec;
  OPENSSL_free(dec);
  BN_free(bn);
  std::string aki;
  if (const ASN1_OCTET_STRING* k = X509_get0_authority_key_id(cert.get()))
    aki = Hex(ASN1_STRING_get0_data(k), ASN1_STRING_length(k));

  std::string sans = "[";
  if (auto* gens = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr))) {
    bool first = true;
    for (int i = 0; i < sk_GENERAL_NAME_num(gens); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
      if (g->type != GEN_DNS) continue;
      if (!first) sans += ",";
      first = false;
      sans += JsonString(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                                          static_cast<size_t>(ASN1_STRING_length(g->d.dNSName))));
    }
    GENERAL_NAMES_free(gens);
  }
  sans += "]";

  // No certificate leaves without its row.
  sqlite3* db = s.db->get();
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "INSERT INTO certificates (serial_number, authority_key_identifier, ca_label, status, reason, expiry, "
      "revoked_at, pem, issued_at, not_before, metadata, sans, common_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw PlainError(sqlite3_errmsg(db));
  // Serial and key id as BLOB: a long decimal bound as text would be read as a lossy number.
  sqlite3_bind_blob(st, 1, serial.data(), static_cast<int>(serial.size()), SQLITE_TRANSIENT);
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once; SQLITE_STATIC is kept for literals,
  // which outlive the statement.
  sqlite3_bind_blob(st, 2, aki.data(), static_cast<int>(aki.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 3, "", 0, SQLITE_STATIC);
  sqlite3_bind_blob(st, 4, "good", 4, SQLITE_STATIC);
  sqlite3_bind_int(st, 5, 0);
  // Both dates are read back from the certificate, so the row shows what was signed.
  std::string expiry = Rfc3339(AsnUnix(X509_get0_notAfter(cert.get())));
  std::string not_before = Rfc3339(AsnUnix(X509_get0_notBefore(cert.get())));
  std::string issued = Rfc3339(now);
  sqlite3_bind_text(st, 6, expiry.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 7, "0001-01-01T00:00:00Z", -1, SQLITE_STATIC);
  sqlite3_bind_blob(st, 8, pem.data(), static_cast<int>(pem.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 9, issued.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 10, not_before.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 11, "null", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 12, sans.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 13, "", 0, SQLITE_STATIC);
  int rc = sqlite3_step(st);
  // Finalised before rc is tested, so the throw does not leak the statement; the connection still
  // holds the step's error text.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw PlainError(std::string("record certificate: ") + sqlite3_errmsg(db));

  // The handed-out text must parse.
  auto check = MemBio(pem);
  X509Ptr parsed(PEM_read_bio_X509(check.get(), nullptr, nullptr, nullptr));
  if (!parsed) Fail("parse signed certificate");
  // A serial of 123 and a key identifier of ab01 give "id-123+ab01", the same two values the row
  // stores.
  return SignedCert{"id-" + serial + "+" + aki, pem, key_pem};
}

// Also waits for a root still being made, and throws ErrorSystem when making it failed.
int64_t CANotAfter(const SelfSigner& s) { return AsnUnix(X509_get0_notAfter(s.Material().ca.get())); }

}  // namespace qv::aggr
