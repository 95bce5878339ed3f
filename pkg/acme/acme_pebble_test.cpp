// Orders against a real ACME server (pebble, started by scripts/test-services.sh) that requires an
// external account binding and rejects a share of the nonces. DNS-01 is answered by the platform's
// link records; a harness in place of the DNS service copies every TXT set it is told about into
// pebble-challtestsrv, which pebble asks.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include "internal/biz/aggr/cert_ca.h"
#include "internal/biz/aggr/cert_dns_provider.h"
#include "internal/seed/testing.h"
#include "pkg/acme/service.h"

namespace qv::acme {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The DNS service's part: on every notice (after its commit, as the real notifier sends it) the
// record set's live rows are mirrored into challtestsrv, so both TXT values of one name are served.
class ChallengeMirror : public repo::DNSNotifier {
 public:
  ChallengeMirror(data::TransactionRepo& data, repo::DNSRecordLinkRepo& links, std::string mgmt)
      : data_(data), links_(links), client_(mgmt) {}

  void Set(const Context& ctx, const repo::DNSNoticeInfo& i) override {
    data_.OnCommit(ctx, [this, i] { Mirror("Set", i); });
  }
  void Del(const Context& ctx, const repo::DNSNoticeInfo& i) override {
    data_.OnCommit(ctx, [this, i] { Mirror("Del", i); });
  }

  std::vector<std::string> notes;
  std::set<int32_t> ttls;  // TTLs of the TXT rows seen while a set was live

 private:
  void Mirror(const std::string& cmd, const repo::DNSNoticeInfo& i) {
    std::lock_guard lk(mu_);
    notes.push_back(cmd + " " + i.Type + " " + i.Name + " " + i.Domain);
    if (i.Type != "TXT") return;
    const std::string host = i.Name + "." + i.Domain + ".";
    auto rows = links_.List(Context::Background(), {.Type = dns::Type::TXT, .Name = i.Name, .Domain = i.Domain});
    client_.Post("/clear-txt", "{\"host\":\"" + host + "\"}", "application/json");
    for (const auto& r : rows) {
      ttls.insert(r.TTL);
      client_.Post("/set-txt", "{\"host\":\"" + host + "\",\"value\":\"" + r.Content + "\"}", "application/json");
    }
  }
  data::TransactionRepo& data_;
  repo::DNSRecordLinkRepo& links_;
  httplib::Client client_;
  std::mutex mu_;
};

class PebbleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("QV_TEST_PEBBLE_DIR").empty() || Env("QV_TEST_CHALLTESTSRV").empty()) {
      if (Env("QV_REQUIRE_SERVICES") == "1") FAIL() << "QV_TEST_PEBBLE_DIR is not set";
      GTEST_SKIP() << "QV_TEST_PEBBLE_DIR is not set";
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = tmp_->OpenMigrated();
    links_ = repo::NewDNSRecordLinkRepo(*data_);
    mirror_ = std::make_unique<ChallengeMirror>(*data_, *links_, Env("QV_TEST_CHALLTESTSRV"));
    provider_ = aggr::NewDnsProvider(aggr::DNSLinkBaseCmd(*links_, *mirror_), *data_);

    // The EAB endpoint stand-in hands out pebble's binding, over HTTPS trusted like pebble.
    server_ = std::make_unique<httplib::SSLServer>(Env("QV_TEST_PEBBLE_CA").c_str(), Env("QV_TEST_PEBBLE_TLS_KEY").c_str());
    server_->Post("/acme/eab-credentials", [this](const httplib::Request& req, httplib::Response& res) {
      ++eab_calls_;
      EXPECT_EQ(req.get_param_value("access_key"), kAccessKey);
      res.set_content("{\"success\":true,\"eab_kid\":\"" + Env("QV_TEST_PEBBLE_EAB_KID") + "\",\"eab_hmac_key\":\"" +
                          Env("QV_TEST_PEBBLE_EAB_HMAC") + "\"}",
                      "application/json");
    });
    int port = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });

    endpoints_.zero_ssl_dir = Env("QV_TEST_PEBBLE_DIR");
    endpoints_.zero_ssl_api = "https://127.0.0.1:" + std::to_string(port);
    endpoints_.ca_file = Env("QV_TEST_PEBBLE_CA");
  }
  void TearDown() override {
    if (server_) {
      server_->stop();
      thread_.join();
    }
  }

  certifier::Config NewConfig(std::string key_type = "P256") {
    certifier::Config c;
    c.Email = " ops@example.com ";
    c.ZeroSSLAPI = kAccessKey;
    c.CADirURL = endpoints_.zero_ssl_dir;
    c.TypeKey = std::move(key_type);
    c.Timeout = std::chrono::seconds(60);
    c.endpoints = endpoints_;
    c.precheck.resolvers = {Env("QV_TEST_CHALL_DNS")};
    c.precheck.interval = std::chrono::milliseconds(200);
    return c;
  }
  static std::string Domain() {
    std::random_device rd;
    return "qv" + std::to_string(rd() % 1000000000) + ".example.com";
  }
  // The chain's leaf verifies up to pebble's current root.
  void ExpectChainVerifies(const std::string& chain) {
    HttpOptions opts{.ca_file = endpoints_.ca_file, .timeout = std::chrono::seconds(10)};
    auto root = HttpDo(Context::Background(), "GET", Env("QV_TEST_PEBBLE_MGMT") + "/roots/0", "", "", opts);
    ASSERT_EQ(root.status, 200);
    X509_STORE* store = X509_STORE_new();
    BIO* rb = BIO_new_mem_buf(root.body.data(), static_cast<int>(root.body.size()));
    X509* r = PEM_read_bio_X509(rb, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(store, r);
    BIO* cb = BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size()));
    X509* leaf = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    STACK_OF(X509)* rest = sk_X509_new_null();
    while (X509* c = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr)) sk_X509_push(rest, c);
    EXPECT_GE(sk_X509_num(rest), 1) << "no issuer chain";
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, rest);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    sk_X509_pop_free(rest, X509_free);
    X509_free(leaf);
    X509_free(r);
    BIO_free(cb);
    BIO_free(rb);
    X509_STORE_free(store);
  }

  static constexpr const char* kAccessKey = "zerossl-access-key";
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::DNSRecordLinkRepo> links_;
  std::unique_ptr<ChallengeMirror> mirror_;
  std::unique_ptr<ChallengeProvider> provider_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<int> eab_calls_{0};
  Endpoints endpoints_;
};

TEST_F(PebbleTest, WildcardAndApexWithBindingThenStoredAccount) {
  const std::string d = Domain();
  auto cfg = NewConfig();
  auto svc = NewService(Context::Background(), cfg, std::nullopt);
  EXPECT_EQ(eab_calls_.load(), 1);
  EXPECT_EQ(cfg.user.registration->body.status, "valid");
  svc->SetProvider(*provider_);
  auto [chain, key] = svc->Obtain(d, {"*"});

  LeafInfo leaf = ParseLeaf(chain);
  EXPECT_EQ(std::set<std::string>(leaf.dns_names.begin(), leaf.dns_names.end()),
            (std::set<std::string>{"*." + d, d}));
  ExpectChainVerifies(chain);
  // The key is the certificate's own, of the configured type, not the account key.
  Key k = Key::FromPEM(key);
  EXPECT_EQ(k.Alg(), "ES256");
  EXPECT_NE(k.JWK(), cfg.user.key.JWK());

  // During the order the link table held the TXT records with TTL 60; afterwards none is left.
  EXPECT_EQ(mirror_->ttls, std::set<int32_t>{60});
  EXPECT_NE(std::find(mirror_->notes.begin(), mirror_->notes.end(), "Set TXT _acme-challenge " + d), mirror_->notes.end());
  EXPECT_NE(std::find(mirror_->notes.begin(), mirror_->notes.end(), "Del TXT _acme-challenge " + d), mirror_->notes.end());
  EXPECT_TRUE(links_->List(Context::Background(), {.Domain = d}).empty());

  // The stored account is used as it is: no binding fetched, no account request, and the
  // authority accepts its orders.
  const StoredAccount stored{svc->EncodeUserKey(), svc->EncodeRegister()};
  auto cfg2 = NewConfig();
  auto again = NewService(Context::Background(), cfg2, stored);
  EXPECT_EQ(eab_calls_.load(), 1);
  again->SetProvider(*provider_);
  const std::string d2 = Domain();
  auto [chain2, key2] = again->Obtain(d2, {});
  EXPECT_EQ(ParseLeaf(chain2).dns_names, std::vector<std::string>{d2});

  // Pebble rejected some nonces on the way and the client retried them.
  EXPECT_GT(svc->certifier().client().NonceRetries() + again->certifier().client().NonceRetries(), 0);
}

TEST_F(PebbleTest, PreCheckWaitsForTheValue) {
  DNSPreCheck opts;
  opts.resolvers = {Env("QV_TEST_CHALL_DNS")};
  opts.timeout = std::chrono::milliseconds(600);
  opts.interval = std::chrono::milliseconds(200);
  const std::string host = "_acme-challenge." + Domain() + ".";
  std::string err;
  EXPECT_FALSE(CheckDNSTXT(Context::Background(), host, "v1", opts, &err));
  EXPECT_NE(err, "");
  EXPECT_THROW(WaitForDNSTXT(Context::Background(), host, "v1", opts), AcmeError);
  httplib::Client mgmt(Env("QV_TEST_CHALLTESTSRV"));
  mgmt.Post("/set-txt", "{\"host\":\"" + host + "\",\"value\":\"v0\"}", "application/json");
  mgmt.Post("/set-txt", "{\"host\":\"" + host + "\",\"value\":\"v1\"}", "application/json");
  EXPECT_TRUE(CheckDNSTXT(Context::Background(), host, "v1", opts, &err)) << err;
  EXPECT_TRUE(CheckDNSTXT(Context::Background(), host, "v0", opts, &err)) << err;
  mgmt.Post("/clear-txt", "{\"host\":\"" + host + "\"}", "application/json");
}

TEST_F(PebbleTest, AccountKeysOfEveryAlgorithm) {
  // Registration signs with the account key: pebble checks ES384 and RS256 signatures and the
  // binding's HS256 MAC.
  for (std::string type : {"P384", "2048"}) {
    auto cfg = NewConfig(type);
    auto svc = NewService(Context::Background(), cfg, std::nullopt);
    EXPECT_EQ(cfg.user.registration->body.status, "valid") << type;
    EXPECT_FALSE(cfg.user.registration->uri.empty());
  }
}

TEST_F(PebbleTest, AuthorityErrorsPassThrough) {
  // Not taken for the ZeroSSL directory: no binding is sent, and this authority requires one.
  auto cfg = NewConfig();
  cfg.endpoints.zero_ssl_dir = "https://elsewhere.invalid/v2/DV90";
  try {
    NewService(Context::Background(), cfg, std::nullopt);
    ADD_FAILURE() << "registered without a binding";
  } catch (const ProblemError& e) {
    EXPECT_EQ(e.type(), "urn:ietf:params:acme:error:externalAccountRequired");
  }
  EXPECT_EQ(eab_calls_.load(), 0);
}

}  // namespace
}  // namespace qv::acme
