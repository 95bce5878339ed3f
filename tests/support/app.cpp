/*
 * Runs the service as a child process for tests, with helpers that log clients in and open its
 * database directly. The App constructor settles ports and database and writes the config; Start
 * launches the process and waits for its log line, moving to other ports through MovePorts if a
 * bind fails. params_ and db_ must keep describing what the config file says, since clients,
 * Configure and OpenDb depend on them.
 */
#include "support/app.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/snowflake/snowflake.h"

namespace qv::support {

std::string DataKey() {
  std::string_view hex = kDataKeyHex;
  std::string raw;
  // Two digits make one byte: "7f" gives 7 * 16 + 15 = 127. An odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) raw.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return raw;
}

// Returns "" when the peer can be used, otherwise the reason it can't. A variable that is set but
// empty counts as missing.
std::string Unavailable(const std::string& peer) {
  if (peer == "amqp") {
    const char* host = std::getenv("QV_TEST_AMQP_HOST");
    const char* port = std::getenv("QV_TEST_AMQP_PORT");
    return host && *host && port && *port ? "" : "no broker (QV_TEST_AMQP_HOST / QV_TEST_AMQP_PORT)";
  }
  if (peer == "smtp") {
    const char* port = std::getenv("QV_TEST_SMTP_PORT");
    const char* dir = std::getenv("QV_TEST_SMTP_DIR");
    return port && *port && dir && *dir ? "" : "no SMTP test server (QV_TEST_SMTP_PORT / QV_TEST_SMTP_DIR)";
  }
  return data::testing::Unavailable(peer);
}

// Call only after Unavailable("amqp") has returned "": both variables must be set, as neither
// pointer is checked here.
Broker TestBroker() { return Broker{std::getenv("QV_TEST_AMQP_HOST"), std::atoi(std::getenv("QV_TEST_AMQP_PORT"))}; }

std::string DbYaml(const data::DBConfig& c) {
  std::string yaml;
  if (c.DbType == "sqlite")
    yaml = fmt::format("  db_type: sqlite\n  db_name: \"{}\"\n", c.DbName);
  else
    yaml = fmt::format("  db_type: {}\n  host: \"{}\"\n  port: {}\n  user: \"{}\"\n  password: \"{}\"\n  db_name: \"{}\"\n"
                       "  ssl_mode: disable\n",
                       c.DbType, c.Host, c.Port, c.User, c.Password, c.DbName);
  return yaml + "  max_idle_conns: 4\n  max_open_conns: 16\n  log_level: warn\n";
}

namespace {
ConfigParams WithPorts(ConfigParams p) {
  // Port 0 means "choose one". With admin 0 and user 9000, only ports[0] is used and 9000 stays.
  if (p.admin_port == 0 || p.user_port == 0) {
    auto ports = FreePorts(2);
    if (p.admin_port == 0) p.admin_port = ports[0];
    if (p.user_port == 0) p.user_port = ports[1];
  }
  return p;
}
}  // namespace

App::App(ConfigParams p, std::optional<data::DBConfig> db) : params_(WithPorts(std::move(p))) {
  if (db) {
    db_ = *db;
    // Must precede BaseConfig below, which writes params_ to the file.
    params_.db_yaml = DbYaml(db_);
  }
  svc_.WriteFile("configs/config.yaml", BaseConfig(params_));
  if (!db) {
    // The service does not make the SQLite file's directory; with every secret given, nothing else does.
    std::filesystem::create_directories(svc_.WorkDir() / "data");
    // Has to name the file the service uses, or OpenDb would look into a different database.
    db_.DbType = "sqlite";
    db_.DbName = (svc_.WorkDir() / "data" / "quorvel.db").string();
  }
}

App::~App() {
  if (svc_.Running()) Stop();
}

::testing::AssertionResult App::Start(std::map<std::string, std::optional<std::string>> env) {
  std::map<std::string, std::optional<std::string>> all{{"QUORVEL_ADMIN_PASSWORD", std::string(kAdminPassword)},
                                                        {"QUORVEL_JWT_SECRET", std::string(kJwtKey)},
                                                        {"QUORVEL_DATA_KEY", std::string(kDataKeyHex)}};
  // The caller's entries win over the defaults, including a nullopt, which replaces the default
  // value.
  for (auto& [k, v] : env) all[k] = std::move(v);
  // Attempts 0 and 1 may retry, so the service is launched at most three times.
  for (int attempt = 0;; ++attempt) {
    svc_.Start({"-conf", "configs/config.yaml"}, all);
    // Generous: a loaded machine may take long over the first migration of a server database.
    if (svc_.WaitForLog(kRunning, std::chrono::seconds(60))) return ::testing::AssertionSuccess();
    // Another test took a port between its choice and the bind: the same configuration on others.
    if (attempt < 2 && svc_.Output().find("Address already in use") != std::string::npos && MovePorts()) continue;
    return ::testing::AssertionFailure() << "the service did not start:\n" << svc_.Output();
  }
}

// Edits the text of the existing file rather than rebuilding it from params_, so other content in
// it survives. Returns false when neither old port occurs there, and Start then gives up instead
// of repeating the same configuration.
bool App::MovePorts() {
  if (svc_.Running() && !svc_.WaitExit(std::chrono::seconds(5))) {
    svc_.Signal(SIGKILL);
    svc_.WaitExit();
  }
  const auto path = svc_.WorkDir() / "configs" / "config.yaml";
  std::ifstream in(path);
  std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto ports = FreePorts(2);
  bool moved = false;
  for (auto [from, to] : {std::pair{&params_.admin_port, ports[0]}, std::pair{&params_.user_port, ports[1]}}) {
    const std::string old = std::to_string(*from), now = std::to_string(to);
    // The search resumes behind the inserted number. Going from 8080 to 18080, resuming at the
    // same spot would find 8080 again inside the new text and never end.
    for (auto at = yaml.find(old); at != std::string::npos; at = yaml.find(old, at + now.size())) {
      yaml.replace(at, old.size(), now);
      moved = true;
    }
    *from = to;
  }
  if (moved) svc_.WriteFile("configs/config.yaml", yaml);
  return moved;
}

std::optional<int> App::Stop() {
  svc_.Signal(SIGTERM);
  return svc_.WaitExit();
}

// Ports and database settings in p are ignored in favour of the current ones. This only rewrites
// the file; it does not restart the service.
void App::Configure(ConfigParams p) {
  p.admin_port = params_.admin_port;
  p.user_port = params_.user_port;
  p.db_yaml = params_.db_yaml;
  params_ = std::move(p);
  svc_.WriteFile("configs/config.yaml", BaseConfig(params_));
}

Client App::AdminSession(std::source_location at) const {
  Client c = Admin();
  // Passing the location on lets the check refer to the caller's line instead of this one.
  Ok(c.LogInAdmin("admin", kAdminPassword), at);
  return c;
}

Client App::CustomerSession(const std::string& name, const std::string& password, std::source_location at) const {
  Client c = User();
  Ok(c.LogInCustomer(name, password), at);
  return c;
}

int64_t RowId() {
  // Static so that the sequence carries on between calls; a new node each time could repeat an id
  // within one clock tick. The highest node number keeps these ids apart from those of nodes with
  // other numbers.
  static snowflake::Node node(snowflake::kNodeMax);
  return node.Generate();
}

std::unique_ptr<data::Data> App::OpenDb() const {
  auto d = data::Data::Open(db_);
  d->SetIdGenerator(RowId);
  return d;
}

void EngineTest::SetUp() {
  QV_REQUIRE_PEER(GetParam());
  db_ = std::make_unique<data::testing::TempDatabase>(GetParam());
}

void BrokerTest::SetUp() {
  EngineTest::SetUp();
  // A skip or failure in the base SetUp returns only from that function, so it has to be tested
  // again here before going on.
  if (IsSkipped() || HasFailure()) return;
  QV_REQUIRE_PEER("amqp");
  broker_ = TestBroker();
}

std::string EngineName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace qv::support
