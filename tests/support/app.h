#pragma once
// A running service for one test, the peers tests need, and the fixture parameterised by engine.
//
//   support::App app;
//   ASSERT_TRUE(app.Start());
//   support::Client admin = app.AdminSession();
//   support::Ok(admin.Get("/api/v1/user/query"));
//   EXPECT_EQ(app.Stop(), 0);
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/data/db/data.h"
#include "internal/seed/testing.h"
#include "support/client.h"
#include "support/service.h"

namespace qv::support {

// What every App is started with, so tests can log in and sign or read what the service made.
inline constexpr char kAdminPassword[] = "Initial-Pass1";
inline constexpr char kJwtKey[] = "outside-in-test-signing-key-0123";
inline constexpr char kDataKeyHex[] = "8c1f0b7e4d2a96c3e5f7a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6";
// The 32 raw bytes of kDataKeyHex.
std::string DataKey();
// Logged once start-up is over.
inline constexpr char kRunning[] = "msg=service running";

// Why a peer cannot be used here, or "" when it can: "sqlite", "postgres", "mysql", "smtp", "amqp".
std::string Unavailable(const std::string& peer);

// Skips the test when `peer` is missing, or fails it when QV_REQUIRE_SERVICES=1 (make test) asks
// for every peer. Use in a test body or SetUp.
#define QV_REQUIRE_PEER(peer)                                                        \
  if (const std::string qv_missing_ = ::qv::support::Unavailable(peer); !qv_missing_.empty()) { \
    if (::qv::data::testing::ServicesRequired()) FAIL() << qv_missing_;              \
    GTEST_SKIP() << qv_missing_;                                                     \
  }

// The test broker's address (QV_TEST_AMQP_HOST/PORT); check QV_REQUIRE_PEER("amqp") first.
struct Broker {
  std::string host;
  int port = 0;
};
Broker TestBroker();

// Identifiers for rows a test writes beside the running service: another snowflake node, so they
// never repeat one the service made in the same millisecond.
int64_t RowId();

// The service's dbConfig section for a database.
std::string DbYaml(const data::DBConfig& c);

class App {
 public:
  // Ports left at 0 are chosen free. With `db`, the service uses that database (DbYaml) and
  // OpenDb opens it (rows inserted there take RowId()); otherwise its own ./data/quorvel.db.
  explicit App(ConfigParams p = {}, std::optional<data::DBConfig> db = std::nullopt);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Service& svc() { return svc_; }
  int AdminPort() const { return params_.admin_port; }
  int UserPort() const { return params_.user_port; }
  std::string Output() const { return svc_.Output(); }

  // Starts with kAdminPassword, kJwtKey and kDataKeyHex (`env` adds to or overrides them) and
  // waits until the service runs.
  ::testing::AssertionResult Start(std::map<std::string, std::optional<std::string>> env = {});
  // SIGTERM; the exit status, nullopt when it did not end in time.
  std::optional<int> Stop();
  // Writes the configuration again from `p`, on this App's ports and database; the next Start
  // reads it.
  void Configure(ConfigParams p);

  // Clients without a token.
  Client Admin() const { return Client(AdminPort()); }
  Client User() const { return Client(UserPort()); }
  // A client logged in as the built-in administrator.
  Client AdminSession(std::source_location at = std::source_location::current()) const;
  // A client logged in as a customer (password log-in).
  Client CustomerSession(const std::string& name, const std::string& password,
                         std::source_location at = std::source_location::current()) const;

  // A handle on the database the service uses.
  std::unique_ptr<data::Data> OpenDb() const;

 private:
  // Moves the written configuration to two other free ports; false when it names neither.
  bool MovePorts();
  ConfigParams params_;
  data::DBConfig db_;
  Service svc_;
};

// Fixture of tests that run on each database engine: skips (or fails, see QV_REQUIRE_PEER) an
// engine whose server is not running and gives the test a throwaway database on it.
//
//   class Thing : public support::EngineTest {};
//   TEST_P(Thing, Works) { support::App app({}, db().config()); ... }
//   QV_ENGINE_SUITE(Thing);
class EngineTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  const std::string& engine() const { return GetParam(); }
  data::testing::TempDatabase& db() { return *db_; }

 private:
  std::unique_ptr<data::testing::TempDatabase> db_;
};

// The same for tests that also need the test broker (see QV_REQUIRE_PEER("amqp")).
//
//   void SetUp() override {
//     support::BrokerTest::SetUp();
//     if (IsSkipped() || HasFailure()) return;
//     support::Queues mq(broker().host, broker().port); ...
class BrokerTest : public EngineTest {
 protected:
  void SetUp() override;
  const Broker& broker() const { return broker_; }

 private:
  Broker broker_;
};

std::string EngineName(const ::testing::TestParamInfo<std::string>& info);

#define QV_ENGINE_SUITE(Suite)                                                                     \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::ValuesIn(::qv::data::testing::AllEngines()), \
                           ::qv::support::EngineName)

}  // namespace qv::support
