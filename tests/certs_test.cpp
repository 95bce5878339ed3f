// Site certificates from outside: the real binary on each engine, sites and nodes put into the
// database by the test, instructions read from the node exchange. Edge certificates are uploaded,
// applied for (failing, interrupted by a restart, and issued by pebble with DNS-01 answered through
// challtestsrv, then renewed on a moved clock), origin certificates are signed by the service's
// own authority, and the customers' counts read.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/biz/aggr/cert_ca.h"
#include "internal/model/pobj/cert_file.h"
#include "internal/model/pobj/cert_obtain_metadata.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_cert.h"
#include "internal/repo/dns_record_repo.h"
#include "pkg/acme/crypto.h"
#include "support/app.h"
#include "support/queues.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

// getenv returns null for an unset variable, and a std::string must not be built from null. Unset
// and empty therefore look the same to callers.
std::string Env(const char* k) {
  const char* v = std::getenv(k);
  return v ? v : "";
}

// Everything the broker routes to the test's queue bound to some node keys of its own exchange.
class NodeInbox {
 public:
  NodeInbox(const std::string& host, int port) : mq_(host, port) {}
  // Call this before the service publishes: a direct exchange drops a message for which no queue
  // is bound. Messages with other keys do not arrive here.
  void Listen(const std::string& exchange, const std::vector<std::string>& keys) {
    queue_ = mq_.Listen(exchange, "direct", keys);
  }
  struct Message {
    std::string key;
    json::object body;
  };
  // What arrives until nothing more has come for `settle`.
  std::vector<Message> Drain(std::chrono::milliseconds settle = 800ms) {
    std::vector<Message> out;
    // The key is the routing key, which tells the tests which node a message was for. A body that
    // is not a JSON object throws and fails the test.
    for (auto& d : mq_.Deliveries(queue_, settle)) out.push_back({std::move(d.key), json::parse(d.body).as_object()});
    return out;
  }

 private:
  support::Queues mq_;
  std::string queue_;
};

// Certificates of an authority that is the test's own.
class TestIssuer {
 public:
  TestIssuer() {
    // The random suffix gives each issuer its own directory, so parallel runs do not share an
    // authority or its database.
    dir_ = fs::temp_directory_path() / ("qv-cert-issuer-" + std::to_string(std::random_device{}()));
    signer_ = aggr::OpenCA((dir_ / "ca").string(), aggr::OpenSqliteDB((dir_ / "ca.db").string()), "sqlite3",
                           SystemClock());
  }
  ~TestIssuer() { fs::remove_all(dir_); }
  // Returns the certificate with its private key. A second call for the same host gives a pair
  // whose key does not fit the first certificate, which the upload test uses.
  aggr::SignedCert Issue(const std::vector<std::string>& hosts, int days = 90) {
    return aggr::Sign(*signer_, "ecdsa", days, hosts);
  }

 private:
  fs::path dir_;
  std::shared_ptr<aggr::SelfSigner> signer_;
};

// The node ids also form the routing keys, varnik_7101 and varnik_7102, so the rows from Edge()
// and the bindings in SetUp have to use the same constants.
constexpr int64_t kRegion = 7001, kNodeA = 7101, kNodeB = 7102;

// Throws if the key is missing or holds no string, so a changed answer fails the test instead of
// reading as empty text.
std::string Str(const json::object& o, const char* k) { return std::string(o.at(k).as_string()); }

// SetUp prepares just the exchange name and the inbox; a test then calls Boot with the cert
// section it needs, and Edge() before it relies on nodes. Users and settings go through the API,
// while sites and nodes are inserted through db_. Results are read back from three sides: the API,
// the rows and the messages in inbox_.
class CertRoad : public support::BrokerTest {
 protected:
  void SetUp() override {
    support::BrokerTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    // A random name keeps parallel runs from receiving each other's instructions. It has to be set
    // before Boot, which hands params_ to the App.
    params_.node_exchange = "qv.test.node.cert" + std::to_string(std::random_device{}());
    inbox_ = std::make_unique<NodeInbox>(broker().host, broker().port);
    // Bound before any service exists, so even an instruction sent during start-up would be
    // caught.
    inbox_->Listen(params_.node_exchange, {fmt::format("varnik_{}", kNodeA), fmt::format("varnik_{}", kNodeB)});
  }
  // The helper threads are joined first, because destroying a std::thread that is still joinable
  // ends the whole test program. The service is stopped last, after its output has been printed
  // for a failed test.
  void TearDown() override {
    mirror_stop_ = true;
    if (mirror_.joinable()) mirror_.join();
    // PebbleCertYaml creates the server and starts its thread, so eab_ stands for both. stop()
    // makes the listening call return, and without it the join would wait forever.
    if (eab_) {
      eab_->stop();
      eab_thread_.join();
    }
    if (app_ && HasFailure()) {
      const std::string out = app_->Output();
      // Prints at most the last 20000 bytes: an output of 50000 bytes is shown from byte 30000, a
      // shorter one from its start.
      std::cerr << "service output (end):\n" << out.substr(out.size() > 20000 ? out.size() - 20000 : 0) << "\n";
    }
    // Tests may have stopped or killed the service themselves, hence the check that it is running.
    if (app_ && app_->svc().Running()) EXPECT_EQ(app_->Stop(), 0) << app_->Output();
  }

  // The service with `cert_yaml` as its cert section (empty: the harness's).
  void Boot(const std::string& cert_yaml = "", std::map<std::string, std::optional<std::string>> env = {}) {
    app_ = std::make_unique<support::App>(params_, db().config());
    if (!cert_yaml.empty()) RewriteCert(cert_yaml);
    ASSERT_TRUE(app_->Start(env));
    admin_ = app_->AdminSession();
    db_ = app_->OpenDb();
  }
  void RewriteCert(const std::string& cert_yaml) {
    auto path = app_->svc().WorkDir() / "configs" / "config.yaml";
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Searching with the leading newline finds the top-level key and not an indented one of the
    // same name. From there to the end of the line is replaced, so the section must be written on
    // one line in the base config and in `cert_yaml`. For "\ncert: {a: 1}\n", at is 0 and end is
    // 13, so 12 characters are replaced and both newlines stay.
    auto at = text.find("\ncert: ");
    ASSERT_NE(at, std::string::npos);
    auto end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, "cert: " + cert_yaml);
    app_->svc().WriteFile("configs/config.yaml", text);
  }
  // A restart on the same working directory and database.
  void Restart(std::map<std::string, std::optional<std::string>> env = {}, bool kill = false) {
    if (kill) {
      // SIGKILL cannot be handled, so no shutdown code runs and the rows stay as they were at that
      // moment. The exit is awaited before the next start so that two processes do not overlap.
      app_->svc().Signal(SIGKILL);
      app_->svc().WaitExit();
    } else {
      ASSERT_EQ(app_->Stop(), 0) << app_->Output();
    }
    ASSERT_TRUE(app_->Start(env));
    admin_ = app_->AdminSession();
  }

  // One region with two nodes, which is why a push to a site's region is expected twice. Sites
  // from Site() refer to this region.
  void Edge() {
    auto ctx = Context::Background();
    pobj::Region region{.ID = kRegion, .Name = "east", .Domain = "region.example",
                        .Cname = "eastcert.region.example", .Timeout = 10, .IsDefault = 1};
    db_->DB(ctx).Insert(region);
    pobj::Node a{.ID = kNodeA, .RegionID = kRegion, .Name = "n1", .PublicIP = "198.51.100.7"};
    pobj::Node b{.ID = kNodeB, .RegionID = kRegion, .Name = "n2", .PublicIP = "198.51.100.8"};
    db_->DB(ctx).Insert(a);
    db_->DB(ctx).Insert(b);
  }
  // Returns the new id as text. The password follows from the name, so "alice" logs in with
  // "alice-pass-1".
  std::string Customer(const std::string& name) {
    return Str(Ok(admin_.Post("/api/v1/user/create", {{"name", name},
                                                      {"password", name + "-pass-1"},
                                                      {"role", 2},
                                                      {"email", name + "@mail.example"}})),
               "id");
  }
  // Inserted directly, so the service sees the site for the first time when a request names it.
  // Ids count up from 5000001 within a test, and CustomerCounts derives its row ids from them.
  std::string Site(const std::string& owner, const std::string& domain) {
    pobj::Site s;
    s.ID = next_id_++;
    s.UserID = std::stoll(owner);
    s.RegionID = kRegion;
    s.AssignedDomainID = 1;
    s.AssignedDomainCname = "abcd1234.cdnpool.example";
    s.Domain = domain;
    db_->DB(Context::Background()).Insert(s);
    return std::to_string(s.ID);
  }
  // The value is JSON text inside a JSON string, and the doubled braces are fmt's escape for
  // single ones. `limit` is the number of days before expiry at which a certificate counts as
  // expiring soon. The access key has to match the one expected by the endpoint in PebbleCertYaml.
  void CertificateSetting(int limit = 7) {
    Ok(admin_.Post("/api/v1/system/update",
                   {{"key", "certificate"},
                    {"value", fmt::format(R"({{"brand":1,"platform_email":"ops@example.com","zero_ssl_api":"zerossl-access-key","algorithm":1,"limit":{},"auto_renew_retry_times":1,"autoRenew_retry_interval":1,"renew":true}})",
                                          limit)}}));
  }
  json::object Edge(support::Client& c, const std::string& site) {
    return Ok(c.Get("/api/v1/site/edge_certificate?id=" + site));
  }
  // The site's edge row once its status is no longer 1 (applying).
  json::object Settled(support::Client& c, const std::string& site, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    json::object got;
    do {
      got = Edge(c, site);
      if (got.at("status").as_int64() != 1) return got;
      std::this_thread::sleep_for(300ms);
    } while (std::chrono::steady_clock::now() < until);
    return got;
  }
  // Edge and origin certificates share this table, so both kinds are returned.
  std::vector<pobj::SiteCert> Rows(const std::string& site) {
    return db_->DB(Context::Background()).Find<pobj::SiteCert>(Where("f_site_id = ?", std::stoll(site)));
  }
  // SendTls messages: node key -> data.
  std::map<std::string, json::object> Pushed() {
    std::map<std::string, json::object> out;
    for (auto& m : inbox_->Drain()) {
      EXPECT_EQ(Str(m.body, "instruct"), "SendTls");
      out[m.key] = m.body.at("data").as_object();
    }
    return out;
  }

  // The first pebble variable that is not set; "" when all are.
  static std::string MissingPebble() {
    for (const char* v : {"QV_TEST_PEBBLE_DIR", "QV_TEST_PEBBLE_CA", "QV_TEST_PEBBLE_TLS_KEY", "QV_TEST_CHALLTESTSRV",
                          "QV_TEST_CHALL_DNS"})
      if (Env(v).empty()) return v;
    return "";
  }
  // The cert section against pebble; the binding endpoint hands out pebble's binding, over HTTPS
  // trusted like pebble, and counts its calls.
  std::string PebbleCertYaml(std::atomic<int>& eab_calls) {
    eab_ = std::make_unique<httplib::SSLServer>(Env("QV_TEST_PEBBLE_CA").c_str(), Env("QV_TEST_PEBBLE_TLS_KEY").c_str());
    eab_->Post("/acme/eab-credentials", [&](const httplib::Request& req, httplib::Response& res) {
      // Incremented on a server thread while the test reads it, hence the atomic.
      ++eab_calls;
      EXPECT_EQ(req.get_param_value("access_key"), "zerossl-access-key");
      res.set_content(fmt::format(R"({{"success":true,"eab_kid":"{}","eab_hmac_key":"{}"}})",
                                  Env("QV_TEST_PEBBLE_EAB_KID"), Env("QV_TEST_PEBBLE_EAB_HMAC")),
                      "application/json");
    });
    // Binding on this thread makes the port known before the listening thread starts.
    const int eab_port = eab_->bind_to_any_port("127.0.0.1");
    eab_thread_ = std::thread([this] { eab_->listen_after_bind(); });
    // The other authority's directory points at port 1 on the local host, so a certificate is
    // expected from the zero_ssl directory, which is pebble. The same CA file serves as
    // acme_ca_file and as the endpoint's certificate, so one trust setting covers both.
    return fmt::format(
        R"({{obtain_timeout: 60s, self_cert_database: ./data/ca/ca.db, self_cert_ca: ./data/ca, zero_ssl_directory: "{}", zero_ssl_api_base: "https://127.0.0.1:{}", lets_encrypt_directory: "https://127.0.0.1:1/directory", acme_ca_file: "{}", dns_resolvers: ["{}"]}})",
        Env("QV_TEST_PEBBLE_DIR"), eab_port, Env("QV_TEST_PEBBLE_CA"), Env("QV_TEST_CHALL_DNS"));
  }

  support::ConfigParams params_;
  std::unique_ptr<NodeInbox> inbox_;
  std::unique_ptr<support::App> app_;
  std::unique_ptr<data::Data> db_;
  support::Client admin_;
  int64_t next_id_ = 5'000'001;
  // Set by TearDown and polled by the mirror thread.
  std::atomic<bool> mirror_stop_{false};
  std::thread mirror_;
  std::unique_ptr<httplib::SSLServer> eab_;
  std::thread eab_thread_;
};

// Refusals come first, so that the checks for no row and no message cover them together; then one
// good upload is followed through the answer, the nodes, the row and the log.
TEST_P(CertRoad, UploadReadAndPush) {
  Boot();
  Edge();
  const std::string alice_id = Customer("alice");
  Customer("bob");
  const std::string site = Site(alice_id, "alpha.com");
  auto alice = app_->CustomerSession("alice", "alice-pass-1");
  auto bob = app_->CustomerSession("bob", "bob-pass-1");

  // No row yet: every field empty.
  EXPECT_EQ(json::serialize(Edge(alice, site)),
            R"({"host":"","source":0,"status":0,"expire_at":0,"brand":"","valid_day":0,"verify_method":""})");

  TestIssuer issuer;
  // The 60 days are later read back as valid_day. `foreign` supplies a sound key that belongs to
  // another certificate.
  auto cert = issuer.Issue({"*.alpha.com", "alpha.com"}, 60);
  auto foreign = issuer.Issue({"alpha.com"});
  const std::string path = "/api/v1/site/edge_certificate/upload";
  struct Case {
    std::string id, certificate, key, outcome;
  };
  // Each row spoils one thing and leaves the rest valid, so the outcome points to that one check.
  // An id that is no number is reported as an empty one.
  for (const auto& c : std::vector<Case>{
           {"abc", cert.certificate, cert.private_key, "ErrorSiteIDEmpty"},
           {site, "", cert.private_key, "ErrorCertificateEmpty"},
           {site, cert.certificate, "", "ErrorPrivateKeyEmpty"},
           {site, cert.certificate, foreign.private_key, "ErrorCertificateInvalid"},
           // The pair loads, but the text's first block is the key.
           {site, cert.private_key + cert.certificate, cert.private_key, "ErrorParseCert"},
       })
    ExpectOutcome(alice.Post(path, {{"id", c.id}, {"certificate", c.certificate}, {"private_key", c.key}}), 6400,
                  c.outcome);
  // Bob is logged in but does not own the site, while the next request names a site that does not
  // exist; the two have different outcomes.
  ExpectOutcome(bob.Post(path, {{"id", site}, {"certificate", cert.certificate}, {"private_key", cert.private_key}}),
                6400, "ErrorPermissionDenied");
  ExpectOutcome(alice.Post(path, {{"id", "123456"}, {"certificate", cert.certificate}, {"private_key", cert.private_key}}),
                6400, "ErrorSiteNotExist");
  // No refused upload may leave a row or reach a node, so the checks have to come before anything
  // is written or sent.
  EXPECT_TRUE(Rows(site).empty());
  EXPECT_TRUE(inbox_->Drain(300ms).empty());

  Ok(alice.Post(path, {{"id", site}, {"certificate", cert.certificate}, {"private_key", cert.private_key}}));
  auto shown = Edge(alice, site);
  EXPECT_EQ(Str(shown, "host"), "*.alpha.com,alpha.com");
  // Source 2 is an upload and 1 an application. For the status, 1 is applying, 2 is valid and 3 is
  // failed.
  EXPECT_EQ(shown.at("source"), json::value(2));
  EXPECT_EQ(shown.at("status"), json::value(2));
  EXPECT_EQ(Str(shown, "brand"), "Varoze Vuzedar");
  // The expiry shown is the one inside the certificate itself, not a time counted from the upload.
  EXPECT_EQ(shown.at("expire_at").as_int64(), acme::ParseLeaf(cert.certificate).not_after);
  EXPECT_EQ(shown.at("valid_day"), json::value(60));
  EXPECT_EQ(Str(shown, "verify_method"), "txt");
  // The administrator reads it too.
  EXPECT_EQ(Edge(admin_, site), shown);

  // One SendTls per node of the region, the site's domain with the pair.
  auto pushed = Pushed();
  ASSERT_EQ(pushed.size(), 2u);
  for (const auto& key : {fmt::format("varnik_{}", kNodeA), fmt::format("varnik_{}", kNodeB)}) {
    const auto& d = pushed.at(key);
    EXPECT_EQ(d.size(), 3u);
    EXPECT_EQ(Str(d, "domain"), "alpha.com");
    EXPECT_EQ(Str(d, "cert"), cert.certificate);
    // Nodes receive the key as readable PEM although the row holds it sealed, so both forms have
    // to be kept apart in the service.
    EXPECT_EQ(Str(d, "key"), cert.private_key);
  }
  // The stored key is sealed, never the PEM.
  auto rows = Rows(site);
  ASSERT_EQ(rows.size(), 1u);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(rows[0].PrivateKey.rfind("v1:", 0), 0u);
  // PEM blocks open with this word, so one search covers certificates and keys.
  EXPECT_EQ(app_->Output().find("BEGIN"), std::string::npos) << "a certificate or key reached the log";

  // An uploaded certificate may be replaced by an application; without a certificate setting the
  // application fails in the background.
  Ok(alice.Post("/api/v1/site/edge_certificate/apply", {{"id", site}}));
  // The request itself succeeds, and the failure shows up later in the row, so the test has to
  // poll.
  auto applied = Settled(alice, site, 10s);
  EXPECT_EQ(applied.at("status"), json::value(3));
  EXPECT_EQ(applied.at("source"), json::value(1));
  // The previous pair stays in the row while it has none of its own.
  EXPECT_EQ(Str(applied, "host"), "*.alpha.com,alpha.com");
}

TEST_P(CertRoad, ApplicationInterruptedByARestartFails) {
  // Authorities that accept connections and never answer: the application stays in progress.
  httplib::Server silent;
  // Eight seconds is well beyond the one-second wait below, so the first request is still open
  // when the process is killed.
  silent.Get(".*", [](const httplib::Request&, httplib::Response&) { std::this_thread::sleep_for(8s); });
  silent.Post(".*", [](const httplib::Request&, httplib::Response&) { std::this_thread::sleep_for(8s); });
  const int port = silent.bind_to_any_port("127.0.0.1");
  std::thread t([&] { silent.listen_after_bind(); });
  // Stops the server and joins its thread on every way out, including an early return from a
  // failed assertion. Declared after the thread, it is destroyed first, while the thread can still
  // be joined.
  struct Join {
    httplib::Server& s;
    std::thread& t;
    ~Join() {
      s.stop();
      t.join();
    }
  } join{silent, t};
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  Boot(fmt::format(R"({{obtain_timeout: 30s, self_cert_database: ./data/ca/ca.db, self_cert_ca: ./data/ca, zero_ssl_directory: "{}/zero", zero_ssl_api_base: "{}", lets_encrypt_directory: "{}/le"}})",
                   base, base, base));
  Edge();
  const std::string alice_id = Customer("alice");
  const std::string site = Site(alice_id, "gamma.com");
  // Needed to keep the application in progress: without this setting it would fail in the
  // background, as in the upload test.
  CertificateSetting();
  auto alice = app_->CustomerSession("alice", "alice-pass-1");

  // Simultaneous applications: one is taken and issues, the others are refused; one row.
  auto simultaneous = [&] {
    // Sized before the threads start, so the pointers to its elements stay valid. Each thread
    // writes its own element, and they are read after the joins, so no lock is needed.
    std::vector<support::Reply> replies(8);
    std::vector<std::thread> callers;
    for (auto& r : replies)
      callers.emplace_back([&, at = &r] { *at = alice.Post("/api/v1/site/edge_certificate/apply", {{"id", site}}); });
    for (auto& t : callers) t.join();
    int taken = 0;
    for (const auto& r : replies) {
      if (support::Read(r).code == 6200) {
        ++taken;
        continue;
      }
      ExpectOutcome(r, 6400, "ErrorApplyCertStatus");
    }
    // Of the eight replies one is 6200 and seven are ErrorApplyCertStatus. The row count stays at
    // one in both rounds, so the second round reuses the failed row.
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(Rows(site).size(), 1u);
  };
  simultaneous();
  auto now = Edge(alice, site);
  EXPECT_EQ(now.at("status"), json::value(1));
  EXPECT_EQ(now.at("source"), json::value(1));
  EXPECT_EQ(Str(now, "verify_method"), "txt");
  ExpectOutcome(alice.Post("/api/v1/site/edge_certificate/apply", {{"id", site}}), 6400, "ErrorApplyCertStatus");

  // Still waiting for the authority when the process goes.
  std::this_thread::sleep_for(1s);
  // Confirms that the application had not failed by itself; otherwise status 3 after the restart
  // would prove nothing.
  EXPECT_EQ(app_->svc().Count("获取证书失败"), 0) << app_->Output();
  EXPECT_EQ(Edge(alice, site).at("status"), json::value(1));
  // A killed process cannot record a failure, so the change from 1 to 3 has to come from the next
  // start. Without it the site would stay in status 1, which refuses new applications.
  Restart({}, /*kill=*/true);
  alice = app_->CustomerSession("alice", "alice-pass-1");
  EXPECT_EQ(Edge(alice, site).at("status"), json::value(3));
  // A failed row is taken again by one application only.
  simultaneous();
  EXPECT_EQ(Edge(alice, site).at("status"), json::value(1));
}

// Issue, refusals, list, single read and the protection of the key, with a second customer's site
// to test the borders between owners.
TEST_P(CertRoad, OriginCertificates) {
  Boot();
  Edge();
  const std::string alice_id = Customer("alice");
  const std::string bob_id = Customer("bob");
  const std::string site = Site(alice_id, "delta.com");
  const std::string other = Site(bob_id, "epsilon.com");
  auto alice = app_->CustomerSession("alice", "alice-pass-1");
  auto bob = app_->CustomerSession("bob", "bob-pass-1");
  const std::string create = "/api/v1/site/origin_certificate/create";

  auto made = Ok(alice.Post(create, {{"id", site}, {"algorithm", 2}, {"host", json::array{"*.delta.com", "delta.com"}},
                                     {"expires_day", 365}}));
  const std::string id = Str(made, "origin_certificate_id");
  auto leaf = acme::ParseLeaf(Str(made, "certificate"));
  EXPECT_EQ(leaf.dns_names, (std::vector<std::string>{"*.delta.com", "delta.com"}));
  // Algorithm 2 gives an elliptic curve key on P-256, which is what ES256 means.
  EXPECT_EQ(acme::Key::FromPEM(Str(made, "private_key")).Alg(), "ES256");
  // The certificate covers one day more than the 365 asked for. Both end points belong to the
  // validity period, hence the + 1: a difference of 31622399 seconds gives 31622400 / 86400 = 366.
  EXPECT_EQ((leaf.not_after - leaf.not_before + 1) / 86400, 366);
  // Gives Bob a certificate for the cross-site read further down, and shows that the two names may
  // come in either order.
  Ok(bob.Post(create, {{"id", other}, {"algorithm", 1}, {"host", json::array{"epsilon.com", "*.epsilon.com"}},
                       {"expires_day", 30}}));

  struct Case {
    json::array hosts;
    int64_t algorithm, days;
    std::string outcome;
  };
  // Both the domain and its wildcard have to be in the list, so either one alone is refused. A
  // wildcard with a leading blank does not count as present. "notdelta.com" ends with the site's
  // domain and "delta.com.evil.net" starts with it, so ownership has to be decided at a dot and
  // not by a plain text match.
  for (const auto& c : std::vector<Case>{
           {{}, 1, 30, "ErrInvalidHostEmpty"},
           {{"delta.com"}, 1, 30, "ErrInvalidHostIllegal"},
           {{"*.delta.com"}, 1, 30, "ErrInvalidHostIllegal"},
           {{" *.delta.com", "delta.com"}, 1, 30, "ErrInvalidHostIllegal"},
           {{"*.delta.com", "delta.com"}, 3, 30, "ErrorAlgorithmInvalid"},
           {{"*.delta.com", "delta.com"}, 1, 0, "ErrorExpiresDayInvalid"},
           // Beyond the life of the authority that signs it.
           {{"*.delta.com", "delta.com"}, 1, 4000, "ErrorExpiresDayInvalid"},
           // Names of another site, also ones that merely contain this site's domain.
           {{"*.delta.com", "delta.com", "epsilon.com"}, 1, 30, "ErrorHostNotBelongSite"},
           {{"*.delta.com", "delta.com", "delta.com.evil.net"}, 1, 30, "ErrorHostNotBelongSite"},
           {{"*.delta.com", "delta.com", "notdelta.com"}, 1, 30, "ErrorHostNotBelongSite"},
       })
    ExpectOutcome(alice.Post(create, {{"id", site}, {"algorithm", c.algorithm}, {"host", c.hosts}, {"expires_day", c.days}}),
                  6400, c.outcome);
  ExpectOutcome(bob.Post(create, {{"id", site}, {"algorithm", 1}, {"host", json::array{"*.delta.com", "delta.com"}},
                                  {"expires_day", 30}}),
                6400, "ErrorPermissionDenied");
  // Blanks inside a host are dropped; sub-names of the site belong to it.
  auto inner = Ok(admin_.Post(create, {{"id", site}, {"algorithm", 1},
                                       {"host", json::array{"*.delta.com", "delta.com", "www.Delta.com", "a\tpi.delta.com"}},
                                       {"expires_day", 10}}));
  EXPECT_EQ(acme::ParseLeaf(Str(inner, "certificate")).dns_names,
            (std::vector<std::string>{"*.delta.com", "delta.com", "www.Delta.com", "api.delta.com"}));

  // The list and the read never carry the key.
  auto list = Ok(alice.Get("/api/v1/site/origin_certificate/query?id=" + site + "&sort=created_at&order=asc"));
  // The two successful requests for this site; the refused ones left nothing behind.
  EXPECT_EQ(list.at("total"), json::value(2));
  ASSERT_EQ(list.at("list").as_array().size(), 2u);
  const auto& first = list.at("list").as_array()[0].as_object();
  EXPECT_EQ(Str(first, "origin_certificate_id"), id);
  EXPECT_EQ(first.at("host"), json::parse(R"(["*.delta.com","delta.com"])"));
  EXPECT_EQ(first.at("expire_at").as_int64(), leaf.not_after);
  // The exact number of fields makes the test fail if another one, such as the key, is added to
  // the list.
  EXPECT_EQ(first.size(), 5u);
  auto page = Ok(alice.Get("/api/v1/site/origin_certificate/query?id=" + site + "&limit=1&offset=1&order=asc"));
  // The total counts the site's certificates, not those on the page.
  EXPECT_EQ(page.at("total"), json::value(2));
  EXPECT_EQ(page.at("list").as_array().size(), 1u);
  for (const auto& [query, outcome] : std::vector<std::pair<std::string, std::string>>{
           {"limit=501", "ErrorLimitIllegal"}, {"order=ASC", "ErrorOrderIllegal"}, {"sort=expire_at", "ErrorSortIllegal"}})
    ExpectOutcome(alice.Get("/api/v1/site/origin_certificate/query?id=" + site + "&" + query), 6400, outcome);

  auto read = Ok(alice.Get("/api/v1/site/origin_certificate?id=" + site + "&origin_certificate_id=" + id));
  EXPECT_EQ(Str(read, "certificate"), Str(made, "certificate"));
  // The key is handed out in the answer to the creation, and a later read does not repeat it.
  EXPECT_FALSE(read.contains("private_key"));
  EXPECT_EQ(read.at("host"), json::parse(R"(["*.delta.com","delta.com"])"));
  // Another site's certificate through this site: the empty answer.
  auto bobs = Ok(bob.Get("/api/v1/site/origin_certificate/query?id=" + other));
  const std::string bob_cert = Str(bobs.at("list").as_array()[0].as_object(), "origin_certificate_id");
  // Answered as a success with blank values instead of a refusal. The host is a list holding one
  // empty string, not an empty list, and clients may depend on that shape.
  EXPECT_EQ(json::serialize(Ok(alice.Get("/api/v1/site/origin_certificate?id=" + site + "&origin_certificate_id=" + bob_cert))),
            R"({"origin_certificate_id":"0","certificate":"","expire_at":0,"created_at":0,"updated_at":0,"host":[""]})");
  ExpectOutcome(alice.Get("/api/v1/site/origin_certificate?id=" + site), 6400, "ErrorOriginCertificateIDEmpty");

  // Sealed at rest; origin rows are never pushed to nodes.
  for (const auto& r : Rows(site)) EXPECT_EQ(r.PrivateKey.rfind("v1:", 0), 0u);
  EXPECT_TRUE(inbox_->Drain(300ms).empty());
}

// Places certificates on both sides of the limits, with one change of status, type or owner at a
// time, and reads the counts before and after the window is widened.
TEST_P(CertRoad, CustomerCounts) {
  Boot();
  Edge();
  const std::string alice_id = Customer("alice");
  const std::string bob_id = Customer("bob");
  auto alice = app_->CustomerSession("alice", "alice-pass-1");
  EXPECT_EQ(json::serialize(Ok(alice.Get("/api/v1/certificate/count"))), R"({"will_expire_count":0,"expire_count":0})");

  const int64_t now = SystemClock().NowUnix(), day = 86400;
  const std::string a1 = Site(alice_id, "one.com"), a2 = Site(alice_id, "two.com"), a3 = Site(alice_id, "three.com");
  const std::string a4 = Site(alice_id, "four.com"), a5 = Site(alice_id, "six.com"), b1 = Site(bob_id, "five.com");
  auto row = [&](const std::string& site, int16_t type, int16_t status, int64_t expire_at) {
    pobj::SiteCert r;
    // Builds a distinct id from site, type and status. Type * 3 + status runs from 4 to 9 for the
    // values used, so it stays within the site's block of ten: site 5000004 gives 6000046 for its
    // failed edge row and 6000048 for its origin row.
    r.ID = 6'000'000 + static_cast<int64_t>(std::stoll(site) % 1000) * 10 + type * 3 + status;
    r.SiteID = std::stoll(site);
    r.CertType = type;
    r.Status = status;
    r.ExpireAt = expire_at;
    db_->DB(Context::Background()).Insert(r);
  };
  row(a1, 1, 2, now + 3 * day);   // will expire
  row(a2, 1, 2, now - day);       // expired yesterday
  row(a3, 1, 2, now + 30 * day);  // neither
  row(a4, 1, 3, now - day);       // failed application holding an expired certificate: neither
  row(a4, 2, 2, now + 2 * day);   // origin within the window: will expire
  row(a5, 1, 1, now - day);       // applying: neither
  row(b1, 1, 2, now - day);       // another customer's
  // No certificate setting is stored yet, so a default window applies, which takes in two and
  // three days but not thirty.
  EXPECT_EQ(json::serialize(Ok(alice.Get("/api/v1/certificate/count"))), R"({"will_expire_count":2,"expire_count":1})");
  // A window of 40 days takes in the thirty-day one.
  CertificateSetting(40);
  EXPECT_EQ(json::serialize(Ok(alice.Get("/api/v1/certificate/count"))), R"({"will_expire_count":3,"expire_count":1})");
  // Administrators have no such route.
  EXPECT_EQ(support::Read(admin_.Get("/api/v1/certificate/count")).code, -1);
}

// Against pebble: the issue, the push, the refusal while valid, and a renewal on a moved clock.
TEST_P(CertRoad, IssuedByAnAcmeAuthorityAndRenewed) {
  if (const std::string v = MissingPebble(); !v.empty()) {
    if (data::testing::ServicesRequired()) FAIL() << v << " is not set";
    GTEST_SKIP() << v << " is not set";
  }
  // Counts requests for the account binding. It is one after the first issue and has to stay one
  // after the renewal.
  std::atomic<int> eab_calls{0};
  const std::string cert_yaml = PebbleCertYaml(eab_calls);
  Boot(cert_yaml);
  Edge();
  const std::string alice_id = Customer("alice");
  // A random name keeps this run apart from earlier ones at the shared test servers.
  const std::string domain = "qv" + std::to_string(std::random_device{}() % 1000000000) + ".example.com";
  const std::string site = Site(alice_id, domain);
  CertificateSetting();

  // The DNS service's part: the challenge records of the link table mirrored into challtestsrv.
  auto mirror_db = app_->OpenDb();
  mirror_ = std::thread([this, domain, db = std::move(mirror_db)] {
    auto links = repo::NewDNSRecordLinkRepo(*db);
    httplib::Client chall(Env("QV_TEST_CHALLTESTSRV"));
    // The trailing dot makes it a fully qualified name, the form used with challtestsrv.
    const std::string host = "_acme-challenge." + domain + ".";
    std::set<std::string> served;
    while (!mirror_stop_) {
      std::set<std::string> now;
      // A failed read leaves `now` empty, so served records are cleared and come back with the
      // next successful round, about 100 ms later.
      try {
        for (const auto& r : links->List(Context::Background(),
                                         {.Type = dns::Type::TXT, .Name = "_acme-challenge", .Domain = domain}))
          now.insert(r.Content);
      } catch (const std::exception&) {
      }
      if (now != served) {
        // set-txt adds a value to the name, so old ones have to be cleared first. Several values
        // can be needed together, because the domain and its wildcard are both validated under the
        // same _acme-challenge name.
        chall.Post("/clear-txt", R"({"host":")" + host + R"("})", "application/json");
        for (const auto& v : now)
          chall.Post("/set-txt", R"({"host":")" + host + R"(","value":")" + v + R"("})", "application/json");
        served = now;
      }
      std::this_thread::sleep_for(100ms);
    }
  });

  auto alice = app_->CustomerSession("alice", "alice-pass-1");
  Ok(alice.Post("/api/v1/site/edge_certificate/apply", {{"id", site}}));
  EXPECT_EQ(Edge(alice, site).at("status"), json::value(1));
  // The wait is longer than the 60 s obtain_timeout, so a timed-out order shows as failed and not
  // as still applying.
  auto issued = Settled(alice, site, 150s);
  ASSERT_EQ(issued.at("status"), json::value(2)) << app_->Output();
  EXPECT_EQ(Str(issued, "brand"), "ZeroSSL");
  EXPECT_EQ(Str(issued, "verify_method"), "txt");
  EXPECT_EQ(issued.at("source"), json::value(1));
  std::set<std::string> names;
  // getline reaches the end of the stream with the last name, which ends the loop. The names go
  // into a set because their order is not checked here.
  for (std::stringstream hs(Str(issued, "host")); hs.good();) {
    std::string n;
    std::getline(hs, n, ',');
    names.insert(n);
  }
  EXPECT_EQ(names, (std::set<std::string>{"*." + domain, domain}));
  EXPECT_EQ(eab_calls.load(), 1);

  auto pushed = Pushed();
  ASSERT_EQ(pushed.size(), 2u);
  std::string first_cert;
  // Both nodes have to hold a certificate with the expiry shown to the customer.
  for (const auto& [key, d] : pushed) {
    EXPECT_EQ(Str(d, "domain"), domain);
    first_cert = Str(d, "cert");
    EXPECT_EQ(acme::ParseLeaf(first_cert).not_after, issued.at("expire_at").as_int64());
  }
  ExpectOutcome(alice.Post("/api/v1/site/edge_certificate/apply", {{"id", site}}), 6400, "ErrorApplyCertStatus");
  for (const auto& f : db_->DB(Context::Background()).Find<pobj::CertFile>())
    EXPECT_EQ(f.PrivateKey.rfind("v1:", 0), 0u);

  // Three days before the expiry, with the start-up renewal switched on: renewed with the stored
  // account (no second binding), a new file row, the site row and the nodes updated.
  const int64_t expire_at = issued.at("expire_at").as_int64();
  // Moves the service's clock to three days before the expiry. For a certificate with 90 days left
  // the offset is 87 days, or 7516800 seconds.
  params_.clock_offset = expire_at - 3 * 86400 - SystemClock().NowUnix();
  // Restart is not used here, because the config has to change between the stop and the start.
  app_->Stop();
  {
    auto path = app_->svc().WorkDir() / "configs" / "config.yaml";
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    app_->svc().WriteFile("configs/config.yaml",
                          ss.str() + fmt::format("testing: {{enable: true, clock_offset: {}}}\n", *params_.clock_offset));
  }
  ASSERT_TRUE(app_->Start({{"cert_auto_renew_when_enable", "TRUE"}}));
  // The site's row already has status 2, so polling with Settled would return at once. The log
  // shows when the renewal is finished, and the second message is awaited before the inbox is
  // read.
  ASSERT_TRUE(app_->svc().WaitForLog("自动续签成功", 150s)) << app_->Output();
  ASSERT_TRUE(app_->svc().WaitForLog("回调", 10s));
  auto renewed = Pushed();
  ASSERT_EQ(renewed.size(), 2u);
  for (const auto& [key, d] : renewed) EXPECT_NE(Str(d, "cert"), first_cert);
  // The earlier file row is kept beside the new one, while the site's own row is updated in place.
  EXPECT_EQ(db_->DB(Context::Background()).Find<pobj::CertFile>().size(), 2u);
  EXPECT_EQ(eab_calls.load(), 1);
  auto rows = Rows(site);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].Certificate, first_cert);
  EXPECT_EQ(rows[0].Status, 2);
}

// A stop while an order waits for its challenge (no record ever reaches the authority's DNS):
// the order is cut, the process ends well within the stop deadline, nothing of the order is
// written after the data resources close, and after the next start the application reads 3.
TEST_P(CertRoad, StopWhileAnApplicationWaitsEndsItWithinTheDeadline) {
  if (const std::string v = MissingPebble(); !v.empty()) {
    if (data::testing::ServicesRequired()) FAIL() << v << " is not set";
    GTEST_SKIP() << v << " is not set";
  }
  std::atomic<int> eab_calls{0};
  // No mirror thread is started in this test, so the challenge is stored but not served.
  Boot(PebbleCertYaml(eab_calls));
  Edge();
  const std::string alice_id = Customer("alice");
  const std::string domain = "qv" + std::to_string(std::random_device{}() % 1000000000) + ".example.com";
  const std::string site = Site(alice_id, domain);
  CertificateSetting();
  auto alice = app_->CustomerSession("alice", "alice-pass-1");
  Ok(alice.Post("/api/v1/site/edge_certificate/apply", {{"id", site}}));

  // The challenge record is stored: the order now waits for it to be served.
  auto links = repo::NewDNSRecordLinkRepo(*db_);
  auto challenge_stored = [&] {
    return !links->List(Context::Background(), {.Type = dns::Type::TXT, .Name = "_acme-challenge", .Domain = domain})
                .empty();
  };
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!challenge_stored() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(challenge_stored()) << app_->Output();
  // Gives the order time to go from storing the record to waiting for it.
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(Edge(alice, site).at("status"), json::value(1));

  const auto t0 = std::chrono::steady_clock::now();
  // Signalled directly so that the time to exit can be measured. The 30 s wait exceeds the stop
  // limit, so a slow stop is still measured and reported.
  app_->svc().Signal(SIGTERM);
  auto status = app_->svc().WaitExit(30s);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(status) << "still running 30 s after SIGTERM";
  EXPECT_EQ(*status, 0) << app_->Output();
  // A stop that waited for the order would wait out the stop's 10 s limit.
  EXPECT_LT(took, 4500ms);
  const std::string out = app_->Output();
  // The search for the domain starts at the last closing message, so earlier lines about the order
  // are allowed and later ones fail the test.
  const auto closing = out.rfind("closing the data resources");
  ASSERT_NE(closing, std::string::npos);
  EXPECT_EQ(out.find("domain=" + domain, closing), std::string::npos) << out.substr(closing);

  ASSERT_TRUE(app_->Start());
  alice = app_->CustomerSession("alice", "alice-pass-1");
  EXPECT_EQ(Edge(alice, site).at("status"), json::value(3));
  auto md = db_->DB(Context::Background()).First<pobj::CertObtainMetadata>(Where("f_domain = ?", domain));
  ASSERT_TRUE(md);
  // The application's own record has to be marked as failed along with the site's row.
  EXPECT_EQ(md->ObtainState, 3);
}

// Runs the tests above on each engine; a test that needs pebble skips itself or fails when a
// variable is missing.
QV_ENGINE_SUITE(CertRoad);

}  // namespace
}  // namespace qv
