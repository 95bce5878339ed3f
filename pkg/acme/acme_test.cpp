// The ACME wrapper without an authority: configuration checks, keys, encodings, the challenge
// switch, stored accounts, and the EAB request against a stand-in HTTPS endpoint.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>

#include "internal/biz/aggr/cert_ca.h"
#include "pkg/acme/certifier/certifier.h"
#include "pkg/acme/service.h"
#include "pkg/errors/error.h"

namespace qv::acme {
namespace {

namespace fs = std::filesystem;
using certifier::Config;

// Reduces the outcome of fn to one string to compare: the name of a PlainError, its text if it has
// no name, the text of another standard exception, or "" when nothing was thrown. Handlers are
// tried in order, so PlainError has to come before the general one or its name would be lost.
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

// A directory no one answers: anything that reaches the network fails.
const std::string kDeadDir = "https://127.0.0.1:9/dir";

TEST(Validate, DefaultsAndRequiredValues) {
  Config c;
  c.Email = "  ops@example.com\t";
  // Only the e-mail is set, so the other values checked below are the defaults that validate
  // writes into c. The trimmed address must reach the account user as well.
  certifier::validate(c);
  EXPECT_EQ(c.Email, "ops@example.com");
  EXPECT_EQ(c.user.email, "ops@example.com");
  EXPECT_EQ(c.CADirURL, CALetsEncryptStaging);
  EXPECT_EQ(c.TypeChallenge, "dns-01");
  EXPECT_EQ(c.TypeKey, "P256");
  EXPECT_EQ(c.Timeout, std::chrono::seconds(120));

  // want is the expected error name, "" when the configuration passes. An empty ZeroSSL key is
  // refused for the ZeroSSL directory only; with Let's Encrypt the same empty key passes.
  struct Case {
    std::string email, api, dir, want;
  } cases[] = {
      // The e-mail is checked before the directory or the key is looked at.
      {"   ", "", std::string(CAZeroSSL), "AcmeEmailEmpty"},
      {"a@b.c", " \t", std::string(CAZeroSSL), "AcmeZeroSSLAPIEmpty"},
      {"a@b.c", "", std::string(CALetsEncrypt), ""},
      {"a@b.c", "  key ", std::string(CAZeroSSL), ""},
  };
  for (const auto& k : cases) {
    Config x;
    x.Email = k.email;
    x.ZeroSSLAPI = k.api;
    x.CADirURL = k.dir;
    EXPECT_EQ(Refusal([&] { certifier::validate(x); }), k.want) << k.email << "|" << k.api;
    // Trimming the key belongs to the ZeroSSL branch: "  key " is stored back as "key".
    if (k.want.empty() && k.dir == CAZeroSSL) {
      EXPECT_EQ(x.ZeroSSLAPI, "key");
    }
  }
  // A blank e-mail fails before any network call, even with a dead directory.
  Config dead;
  dead.Email = " ";
  dead.CADirURL = kDeadDir;
  EXPECT_EQ(Refusal([&] { NewService(Context::Background(), dead, std::nullopt); }), "AcmeEmailEmpty");
}

TEST(Keys, PemForms) {
  struct Case {
    std::string type, block, alg;
  } cases[] = {{"P256", "EC PRIVATE KEY", "ES256"},
               {"P384", "EC PRIVATE KEY", "ES384"},
               {"2048", "RSA PRIVATE KEY", "RS256"}};
  // Each key type has to survive the way to PEM and back with the same JWK, and its algorithm must
  // follow from the key itself, since FromPEM is not told the type.
  for (const auto& c : cases) {
    Key k = Key::Generate(c.type);
    std::string pem = k.ToPEM();
    EXPECT_NE(pem.find("-----BEGIN " + c.block + "-----"), std::string::npos) << c.type;
    Key back = Key::FromPEM(pem);
    EXPECT_EQ(back.JWK(), k.JWK());
    EXPECT_EQ(back.Alg(), c.alg);
    // PKCS #8 of the same key reads too.
    BIO* b = BIO_new(BIO_s_mem());
    // No cipher is given, so the block is written unencrypted and reads back without a passphrase.
    PEM_write_bio_PrivateKey(b, k.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    // p points into the memory of the BIO, so the text is copied out before BIO_free.
    EXPECT_EQ(Key::FromPEM(std::string(p, n)).Thumbprint(), k.Thumbprint());
    BIO_free(b);
  }
  // Three refusals: a type that is not offered, a PEM block that holds no key, and text with no
  // PEM block.
  EXPECT_NE(Refusal([] { Key::Generate("P521"); }), "");
  EXPECT_NE(Refusal([] { Key::FromPEM("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"); }), "");
  EXPECT_NE(Refusal([] { Key::FromPEM("no pem"); }), "");
  // An Ed25519 key reads but has no PEM form to store.
  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, ed, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  Config c;
  c.user.key = Key::FromPEM(std::string(p, n));
  BIO_free(b);
  EVP_PKEY_free(ed);
  certifier::Certifier cert(c, std::make_unique<Client>(ClientOptions{}, c.user.key));
  // The key is present but neither EC nor RSA, hence AcmeKeyEncoding; the default Key further down
  // is empty and gives AcmeKeyEmpty instead. The registration is a separate optional that was not
  // set here.
  EXPECT_EQ(Refusal([&] { cert.EncodeUserKey(); }), "AcmeKeyEncoding");
  EXPECT_EQ(Refusal([&] { cert.EncodeRegister(); }), "AcmeRegistrationEmpty");
  Config empty;
  certifier::Certifier none(empty, std::make_unique<Client>(ClientOptions{}, Key()));
  EXPECT_EQ(Refusal([&] { none.EncodeUserKey(); }), "AcmeKeyEmpty");
}

TEST(Certifier, ChallengeTypesAndDomains) {
  // SetProvider keeps only the address, so nop is declared ahead of the certifiers that point to
  // it. No order gets far enough to call it.
  struct Nop : ChallengeProvider {
    void Present(const std::string&, const std::string&, const std::string&) override {}
    void CleanUp(const std::string&, const std::string&, const std::string&) override {}
  } nop;
  for (std::string t : {"dns-01", "http-01", "tls-alpn-01", "dns"}) {
    Config c;
    c.TypeChallenge = t;
    certifier::Certifier cert(c, std::make_unique<Client>(ClientOptions{}, Key()));
    // The type is compared as a whole, so "dns" is not accepted as a short form of "dns-01".
    EXPECT_EQ(Refusal([&] { cert.SetProvider(nop); }), t == "dns" ? "AcmeChallengeUnknown" : "") << t;
  }
  Config c;
  c.TypeChallenge = "dns-01";
  certifier::Certifier cert(c, std::make_unique<Client>(ClientOptions{}, Key()));
  cert.SetProvider(nop);
  // With a provider installed, the empty name list is the only thing left to refuse, and it is
  // refused before the client is asked for an order.
  EXPECT_EQ(Refusal([&] { cert.Obtain({}); }), "AcmeDomainsEmpty");
}

TEST(Certifier, StoredAccountSendsNoRequest) {
  Key k = Key::Generate("P256");
  certifier::Registration reg;
  reg.uri = "https://127.0.0.1:9/acct/1";
  reg.body.status = "valid";
  reg.body.contact = {"mailto:ops@example.com"};
  const std::string stored = certifier::EncodeRegistration(reg);
  // Empty members are left out.
  EXPECT_EQ(stored, R"({"body":{"status":"valid","contact":["mailto:ops@example.com"]},"uri":"https://127.0.0.1:9/acct/1"})");

  Config c;
  c.Email = "ops@example.com";
  c.CADirURL = kDeadDir;
  // Since the directory does not answer, a normal return shows that key and registration were both
  // taken from storage. Encoding them again must give the same text, or saving an account
  // repeatedly would change it.
  auto svc = NewService(Context::Background(), c, StoredAccount{k.ToPEM(), stored});
  EXPECT_EQ(svc->EncodeRegister(), stored);
  EXPECT_EQ(svc->EncodeUserKey(), k.ToPEM());
  // No account request was made, so the client can know this URL only from the stored uri.
  EXPECT_EQ(svc->certifier().client().AccountURL(), reg.uri);

  // A stored key without a registration registers under that key: here it must reach the network.
  Config d;
  d.Email = "ops@example.com";
  d.CADirURL = kDeadDir;
  d.Timeout = std::chrono::seconds(5);
  EXPECT_NE(Refusal([&] { NewService(Context::Background(), d, StoredAccount{k.ToPEM(), ""}); }), "");
  // The build threw, yet d was filled in place before the failure: the key in it is the stored
  // one, not a newly generated one.
  EXPECT_EQ(d.user.key.JWK(), k.JWK());
}

// The EAB endpoint stand-in: HTTPS with a certificate of our own authority.
class EABTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qv-eab-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    auto db = aggr::OpenSqliteDB((dir_ / "ca.db").string());
    auto ca = aggr::OpenCA((dir_ / "ca").string(), db, "sqlite3", SystemClock());
    auto leaf = aggr::Sign(*ca, "ecdsa", 2, {"127.0.0.1", "localhost"});
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete when SSLServer loads them.
    std::ofstream(dir_ / "leaf.pem") << leaf.certificate;
    std::ofstream(dir_ / "leaf.key") << leaf.private_key;
    endpoints_.ca_file = (dir_ / "ca" / "cert.pem").string();
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "leaf.pem").c_str(), (dir_ / "leaf.key").c_str());
    server_->Post("/acme/eab-credentials", [this](const httplib::Request& req, httplib::Response& res) {
      seen_query_ = req.get_param_value("access_key");
      seen_body_ = req.body;
      // reply_ is read when a request arrives, so a test can change the answer between two calls.
      res.set_content(reply_, "application/json");
    });
    // The system picks the port, so the socket must be bound before the URL below can be built.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // generateEAB strips the trailing slash; left in, the path would become //acme/eab-credentials
    // and miss the route above.
    endpoints_.zero_ssl_api = "https://127.0.0.1:" + std::to_string(port_) + "/";
  }
  void TearDown() override {
    // stop makes listen_after_bind return. Joining first would wait forever, and destroying a
    // thread that was not joined ends the process.
    server_->stop();
    thread_.join();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  Endpoints endpoints_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::string reply_;
  // What the last request carried: the key is sent twice, in the query and in the JSON body.
  std::string seen_query_, seen_body_;
};

TEST_F(EABTest, Answers) {
  // '+', '/' and '=' need escaping in a query. The key goes out as sk%2Blive%2F1%3D; a bare '+'
  // would be decoded to a space and the comparison with seen_query_ would fail.
  const std::string key = "sk+live/1=";
  reply_ = R"({"success":true,"eab_kid":"kid-9","eab_hmac_key":"aG1hYw"})";
  auto [kid, hmac] = certifier::generateEAB(Context::Background(), key, endpoints_);
  EXPECT_EQ(kid, "kid-9");
  EXPECT_EQ(hmac, "aG1hYw");
  EXPECT_EQ(seen_query_, key);
  EXPECT_EQ(seen_body_, R"({"access_key":"sk+live/1="})");

  reply_ = R"({"success":false})";
  EXPECT_EQ(Refusal([&] { certifier::generateEAB(Context::Background(), key, endpoints_); }), "AcmeEABFailed");
  reply_ = "<html>busy</html>";
  std::string err = Refusal([&] { certifier::generateEAB(Context::Background(), key, endpoints_); });
  // The reply is not JSON, so the parse error surfaces, and its text must name the endpoint it
  // came from.
  EXPECT_NE(err.find("eab-credentials"), std::string::npos) << err;

  // Verification stays on: without the CA file the stand-in is not trusted.
  Endpoints untrusted = endpoints_;
  untrusted.ca_file.clear();
  err = Refusal([&] { certifier::generateEAB(Context::Background(), key, untrusted); });
  EXPECT_NE(err, "");
  EXPECT_EQ(err.find("sk+live"), std::string::npos) << err;

  // A failing endpoint never shows the access key, which travels in the URL.
  Endpoints dead = endpoints_;
  dead.zero_ssl_api = "https://127.0.0.1:9";
  err = Refusal([&] { certifier::generateEAB(Context::Background(), "SECRET-ACCESS-KEY", dead); });
  EXPECT_NE(err, "");
  EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
  EXPECT_EQ(err.find("access_key"), std::string::npos) << err;

  // A ZeroSSL directory registers with the binding; its failure ends the build.
  reply_ = R"({"success":false})";
  Config c;
  c.Email = "ops@example.com";
  c.ZeroSSLAPI = key;
  c.CADirURL = "https://127.0.0.1:9/v2/DV90";
  c.endpoints = endpoints_;
  // Equality of these two strings is what selects the ZeroSSL path in NewCertifier.
  c.endpoints.zero_ssl_dir = c.CADirURL;
  // Nothing answers at the directory, so getting AcmeEABFailed and not a connection error shows
  // that the binding is fetched before the directory is contacted.
  EXPECT_EQ(Refusal([&] { NewService(Context::Background(), c, std::nullopt); }), "AcmeEABFailed");
}

}  // namespace
}  // namespace qv::acme
