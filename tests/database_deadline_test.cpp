// The request deadline bounds the database work done for a request, and long id lists are
// answered alike on every engine.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "internal/model/pobj/user.h"
#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
using data::Where;
using std::chrono::milliseconds;
using support::ExpectOutcome;
using support::Ok;

// The configuration of `app` on `db` with `timeout` as the request deadline of both listeners,
// from its next start on.
void SetDeadline(support::App& app, const data::DBConfig& db, const std::string& timeout) {
  support::ConfigParams p;
  p.admin_port = app.AdminPort();
  p.user_port = app.UserPort();
  p.db_yaml = support::DbYaml(db);
  std::string yaml = support::BaseConfig(p);
  for (auto at = yaml.find("timeout: 5s"); at != std::string::npos; at = yaml.find("timeout: 5s", at))
    yaml.replace(at, 11, "timeout: " + timeout);
  app.svc().WriteFile("configs/config.yaml", yaml);
}

// The service on `db` again, with a request deadline of 1 s on both listeners. The sessions are
// made before, under the usual deadline (a log-in hashes its password, which a loaded machine may
// not finish in 1 s); their tokens stay valid across the restart.
void RestartWithOneSecondDeadline(support::App& app, const data::DBConfig& db) {
  ASSERT_EQ(app.Stop(), 0) << app.Output();
  SetDeadline(app, db, "1s");
  ASSERT_TRUE(app.Start());
}

TEST(DatabaseDeadline, LockedSqliteFileIsAnsweredAtTheDeadline) {
  data::testing::TempDatabase db("sqlite");
  support::App app({}, db.config());
  ASSERT_TRUE(app.Start());
  support::Client admin = app.AdminSession();
  ASSERT_NO_FATAL_FAILURE(RestartWithOneSecondDeadline(app, db.config()));
  const json::object update{{"key", "currency"}, {"value", R"({"coin":1})"}};

  // Another process-like handle takes the write lock until the update is answered (20 s at most),
  // so a service that waited for the lock would answer in 20 s, not at its 1 s deadline.
  constexpr auto kHeld = std::chrono::seconds(20);
  auto other = app.OpenDb();
  std::promise<void> locked, answered;
  auto holder = std::async(std::launch::async, [&] {
    other->ExecTx(Context::Background(), [&](const Context&) {
      locked.set_value();
      answered.get_future().wait_for(kHeld);
    });
  });
  locked.get_future().wait();
  auto t0 = std::chrono::steady_clock::now();
  auto reply = admin.Post("/api/v1/system/update", update);
  auto took = std::chrono::steady_clock::now() - t0;
  answered.set_value();
  ExpectOutcome(reply, 6500, "context deadline exceeded");
  EXPECT_LT(took, kHeld / 4) << "answered only when the lock went away";
  holder.get();
  Ok(admin.Post("/api/v1/system/update", update));
  EXPECT_EQ(app.Stop(), 0) << app.Output();
}

// A PostgreSQL cluster of the test's own (the shared test server is never stopped): initdb and
// pg_ctl as the postgres account, on a free loopback port.
class PrivatePostgres {
 public:
  PrivatePostgres() {
    const std::string bin = "/usr/lib/postgresql/15/bin";
    if (::geteuid() != 0 || !std::filesystem::exists(bin + "/initdb")) {
      why_ = "needs root and PostgreSQL 15's binaries";
      return;
    }
    char tmpl[] = "/tmp/qv-frozen-pg-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      why_ = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    port_ = support::FreePorts(1).at(0);
    const std::string as_pg = "runuser -u postgres -- ";
    for (const std::string& cmd : {
             "chown postgres " + dir_,
             as_pg + bin + "/initdb -D " + dir_ + "/data -U postgres --auth=trust -E UTF8 --no-sync",
             as_pg + bin + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/log -w -t 30 start -o '-c listen_addresses=127.0.0.1 -p " +
                 std::to_string(port_) + " -k " + dir_ + " -c fsync=off -c synchronous_commit=off -c full_page_writes=off'",
         }) {
      if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
        why_ = "failed: " + cmd;
        return;
      }
    }
    started_ = true;
  }
  ~PrivatePostgres() {
    if (started_) {
      Signal(SIGCONT);
      std::system(("runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D " + dir_ +
                   "/data -m immediate -w stop >/dev/null 2>&1").c_str());
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  const std::string& why() const { return why_; }
  data::DBConfig config() const {
    data::DBConfig c;
    c.DbType = "postgres";
    c.Host = "127.0.0.1";
    c.Port = port_;
    c.User = "postgres";
    c.DbName = "postgres";
    c.SslMode = "disable";
    return c;
  }
  // Every process of the cluster: the postmaster (first line of postmaster.pid) and its children.
  void Signal(int sig) const {
    std::ifstream in(dir_ + "/data/postmaster.pid");
    pid_t main = 0;
    in >> main;
    if (main <= 0) return;
    ::kill(main, sig);
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
      std::istringstream rest(line.substr(line.rfind(')') + 1));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == main) ::kill(std::stoi(e.path().filename().string()), sig);
    }
  }

 private:
  std::string dir_;
  int port_ = 0;
  std::string why_;
  bool started_ = false;
};

// With every process of the server stopped, readers end near their deadline: those on pooled
// connections (the watchdog cuts them) and those that must open a new connection alike.
TEST(DatabaseDeadline, FrozenPostgresHoldsNoReaderPastItsDeadline) {
  PrivatePostgres pg;
  if (!pg.why().empty()) {
    if (data::testing::ServicesRequired()) FAIL() << pg.why();
    GTEST_SKIP() << pg.why();
  }
  support::App app({}, pg.config());
  ASSERT_TRUE(app.Start()) << app.Output();
  support::Client admin = app.AdminSession();
  ASSERT_NO_FATAL_FAILURE(RestartWithOneSecondDeadline(app, pg.config()));
  // Warm connections in the pool.
  for (int i = 0; i < 4; ++i) Ok(admin.Get("/api/v1/user/query"));

  pg.Signal(SIGSTOP);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::future<milliseconds>> readers;
    for (int i = 0; i < 4; ++i)
      readers.push_back(std::async(std::launch::async, [&admin] {
        auto t0 = std::chrono::steady_clock::now();
        auto reply = admin.Get("/api/v1/user/query");
        EXPECT_NE(support::Read(reply).code, 6200);
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0);
      }));
    // Without the deadline a reader would wait out the connect timeout (10 s) or the client's own
    // (30 s); the bound is under half of the shorter.
    for (auto& r : readers) EXPECT_LT(r.get(), milliseconds(4000)) << "round " << round << ": past the 1 s deadline";
  }
  pg.Signal(SIGCONT);
  // The service comes back with the server.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (support::Read(admin.Get("/api/v1/user/query")).code != 6200 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(200));
  Ok(admin.Get("/api/v1/user/query"));
  EXPECT_EQ(app.Stop(), 0) << app.Output();
}

class LongIdList : public support::EngineTest {};

TEST_P(LongIdList, CustomerDeletesLoginRecordsByOneHundredThousandIds) {
  support::App app({}, db().config());
  // What matters here is that every engine takes the list, not how fast: a server database shared
  // with other tests on a loaded machine may not finish it in the usual 5 s.
  SetDeadline(app, db().config(), "30s");
  ASSERT_TRUE(app.Start());
  support::Client admin = app.AdminSession();
  Ok(admin.Post("/api/v1/user/create", {{"name", "bulk"}, {"password", "bulk-pass-1"}, {"role", 2}, {"email", "bulk@example.test"}}));
  support::Client bulk = app.CustomerSession("bulk", "bulk-pass-1");

  auto data = app.OpenDb();
  auto rows = data->DB(Context::Background());
  auto customer = rows.First<pobj::User>(Where("f_name = ? AND f_role = ?", "bulk", 2));
  ASSERT_TRUE(customer);
  auto own = rows.Find<pobj::LoginLog>(Where("f_user_id = ?", customer->ID));
  auto others = rows.Find<pobj::LoginLog>(Where("f_user_id <> ?", customer->ID));
  ASSERT_EQ(own.size(), 1u);
  ASSERT_FALSE(others.empty());

  // The customer's own record and another account's, among 100,000 ids.
  json::array ids;
  ids.reserve(100'000);
  ids.emplace_back(std::to_string(own[0].ID));
  ids.emplace_back(std::to_string(others[0].ID));
  for (int64_t i = 1; ids.size() < 100'000; ++i) ids.emplace_back(std::to_string(7'000'000'000'000 + i));
  Ok(bulk.Post("/api/v1/user/login/log/delete", {{"ids", ids}}));
  EXPECT_EQ(rows.Count<pobj::LoginLog>(Where("f_id = ?", own[0].ID)), 0);
  EXPECT_EQ(rows.Count<pobj::LoginLog>(Where("f_id = ?", others[0].ID)), 1) << "another account's record";
  EXPECT_EQ(app.Stop(), 0) << app.Output();
}

QV_ENGINE_SUITE(LongIdList);

}  // namespace
}  // namespace qv
