// Start-up and shutdown of the real binary.
#include <signal.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app.h"

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using support::BaseConfig;
using support::ConfigParams;
using support::Service;
using support::kRunning;

ConfigParams Params() {
  auto ports = support::FreePorts(2);
  return ConfigParams{.admin_port = ports[0], .user_port = ports[1]};
}

TEST(Startup, EachStopSignalEndsCleanly) {
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
    Service svc(BaseConfig(Params()));
    svc.Start();
    ASSERT_TRUE(svc.WaitForLog(kRunning)) << svc.Output();
    svc.Signal(sig);
    EXPECT_EQ(svc.WaitExit(), 0) << "signal " << sig << "\n" << svc.Output();
    EXPECT_EQ(svc.Count("closing the data resources"), 1) << svc.Output();
    std::string out = svc.Stdout();
    auto at = out.find("msg=closing the data resources");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.rfind("INFO ", at), out.rfind('\n', at) + 1);  // an info line
  }
}

// A port another process took between the harness's choice and the service's bind: the harness
// starts the same configuration on other ports.
TEST(Startup, TheHarnessMovesOffAPortTakenMeanwhile) {
  const int taken = support::FreePort();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(taken));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  support::App app(ConfigParams{.admin_port = taken});
  ASSERT_TRUE(app.Start());
  ::close(fd);
  EXPECT_NE(app.AdminPort(), taken);
  app.AdminSession();  // answers on the port it moved to
}

TEST(Startup, IptablesSwitch) {
  // Switched off: the tool is not needed.
  {
    Service svc(BaseConfig(Params()));
    svc.Start({"-conf", "configs/config.yaml"}, {{"PATH", "/nonexistent"}});
    EXPECT_TRUE(svc.WaitForLog(kRunning)) << svc.Output();
  }
  // Switched on without the tool: start-up stops.
  {
    auto p = Params();
    p.iptables_white_list = true;
    Service svc(BaseConfig(p));
    svc.Start({"-conf", "configs/config.yaml"}, {{"PATH", "/nonexistent"}});
    auto rc = svc.WaitExit();
    ASSERT_TRUE(rc.has_value());
    EXPECT_NE(*rc, 0);
    EXPECT_THAT(svc.Output(), HasSubstr("msg=exec: \"iptables\": executable file not found in $PATH"));
    EXPECT_THAT(svc.Output(), Not(HasSubstr(kRunning)));
  }
  // Switched on with a tool that answers: start-up goes on.
  {
    auto p = Params();
    p.iptables_white_list = true;
    Service svc(BaseConfig(p));
    svc.WriteFile("bin/iptables", "#!/bin/sh\necho 'iptables v1.8.9 (nf_tables)'\n");
    ::chmod((svc.WorkDir() / "bin/iptables").c_str(), 0755);
    svc.Start({"-conf", "configs/config.yaml"}, {{"PATH", (svc.WorkDir() / "bin").string()}});
    EXPECT_TRUE(svc.WaitForLog(kRunning)) << svc.Output();
  }
}

TEST(Startup, CustomerServiceNotice) {
  auto p = Params();
  p.customer_url = "";
  Service without(BaseConfig(p));
  without.Start();
  ASSERT_TRUE(without.WaitForLog(kRunning)) << without.Output();
  EXPECT_THAT(without.Stdout(), HasSubstr("INFO "));
  EXPECT_EQ(without.Count("msg=客服服务地址未配置"), 1);

  Service with(BaseConfig(Params()));
  with.Start();
  ASSERT_TRUE(with.WaitForLog(kRunning)) << with.Output();
  EXPECT_EQ(with.Count("客服服务地址未配置"), 0);
}

TEST(Startup, SecretsAreGeneratedOnceAndNeverLogged) {
  Service svc(BaseConfig(Params()));
  svc.Start();
  ASSERT_TRUE(svc.WaitForLog(kRunning)) << svc.Output();
  svc.Signal(SIGTERM);
  ASSERT_EQ(svc.WaitExit(), 0);
  std::string first_log = svc.Output();
  std::map<std::string, std::string> values;
  for (const char* f : {"jwt_secret", "admin_password", "data_key"}) {
    auto path = svc.WorkDir() / "data" / f;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    std::ifstream in(path);
    std::getline(in, values[f]);
    EXPECT_THAT(first_log, HasSubstr("file=./data/" + std::string(f)));
    EXPECT_THAT(first_log, Not(HasSubstr(values[f])));
  }
  // The second start reuses the stored values.
  svc.Start();
  ASSERT_TRUE(svc.WaitForLog(kRunning)) << svc.Output();
  svc.Signal(SIGTERM);
  ASSERT_EQ(svc.WaitExit(), 0);
  for (const auto& [f, v] : values) {
    std::ifstream in(svc.WorkDir() / "data" / f);
    std::string now;
    std::getline(in, now);
    EXPECT_EQ(now, v) << f;
  }
}

TEST(Startup, BadAdminPasswordFromEnvironmentStops) {
  Service svc(BaseConfig(Params()));
  svc.Start({"-conf", "configs/config.yaml"}, {{"QUORVEL_ADMIN_PASSWORD", "abc"}});
  auto rc = svc.WaitExit();
  ASSERT_TRUE(rc.has_value());
  EXPECT_NE(*rc, 0);
  EXPECT_THAT(svc.Output(), HasSubstr("security.admin_password: 请输入5-30位密码"));
  EXPECT_FALSE(std::filesystem::exists(svc.WorkDir() / "data" / "admin_password"));
}

// A start that fails at any step ends with status 1 and its message, never by a signal, also while
// background work of the start (a first start's certificate authority, the user-agent rules) is
// still running. Each case runs several times: the crash this guards against came and went.
TEST(Startup, FailedStartsExitWithStatusOne) {
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    const char* name;
    // Prepares the working directory and answers the configuration.
    std::function<std::string(Service&)> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"engine not supported",
       [](Service&) {
         auto p = Params();
         p.db_yaml = "  db_type: Postgres\n  db_name: x\n";
         return BaseConfig(p);
       },
       "暂不支持该类型数据库"},
      {"database unreachable",
       [](Service&) {
         auto p = Params();
         p.db_yaml = "  db_type: postgres\n  host: 127.0.0.1\n  port: " + std::to_string(support::FreePort()) +
                     "\n  user: u\n  password: \"\"\n  db_name: q\n  ssl_mode: disable\n";
         return BaseConfig(p);
       },
       "Connection refused"},
      {"migration fails",
       [](Service& svc) {
         // A view where the first table belongs.
         svc.WriteFile("data/.keep", "");
         sqlite3* db = nullptr;
         EXPECT_EQ(sqlite3_open((svc.WorkDir() / "data/quorvel.db").c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "CREATE VIEW t_user AS SELECT 1 AS f_id", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
         return BaseConfig(Params());
       },
       "初始化表失败"},
      {"resource unreadable",
       [&replace](Service&) {
         return replace(BaseConfig(Params()), support::SourcePath("configs/qqwry.dat").string(), "/nonexistent/qqwry.dat");
       },
       "ipv4数据库不存在"},
      {"listener taken while a new authority is made",
       [](Service&) {
         auto p = Params();
         p.user_port = p.admin_port;
         return BaseConfig(p);
       },
       "FATAL "},
  };
  for (const auto& c : cases) {
    for (int run = 0; run < 3; ++run) {
      Service svc;
      svc.WriteFile("configs/config.yaml", c.setup(svc));
      svc.Start();
      auto rc = svc.WaitExit();
      ASSERT_TRUE(rc.has_value()) << c.name;
      EXPECT_EQ(*rc, 1) << c.name << " run " << run << "\n" << svc.Output();
      EXPECT_THAT(svc.Output(), HasSubstr(c.message)) << c.name;
      EXPECT_THAT(svc.Output(), Not(HasSubstr(kRunning))) << c.name;
    }
  }
}

// The user-agent rules load beside the rest of the start, but an unusable rule file still stops it
// before any listener opens.
TEST(Startup, UnusableUserAgentRulesStop) {
  const std::string rules = "/tmp/qv-startup-rules-" + std::to_string(::getpid()) + ".yaml";
  std::ofstream(rules) << "user_agent_parsers: [ {regex: 'a('} ]\nos_parsers: []\ndevice_parsers: []\n";
  std::string conf = BaseConfig(Params());
  const std::string installed = "/usr/share/uap-core/regexes.yaml";
  conf.replace(conf.find(installed), installed.size(), rules);
  Service svc(conf);
  svc.Start();
  auto rc = svc.WaitExit();
  std::filesystem::remove(rules);
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 1);
  EXPECT_THAT(svc.Output(), HasSubstr("user-agent rules " + rules));
  EXPECT_THAT(svc.Output(), Not(HasSubstr("server listening")));
}

// The testing clock offset moves what the running service takes for now (here: the time of a
// customer's login), so that time-driven behaviour can be tested without waiting.
TEST(Startup, TestingClockOffsetMovesTheServiceClock) {
  constexpr long kOffset = 3 * 86400;
  support::App app({.clock_offset = kOffset});
  ASSERT_TRUE(app.Start());
  support::Ok(app.AdminSession().Post("/api/v1/user/create",
                                      {{"name", "timely"}, {"password", "timely-pass"}, {"role", 2}, {"email", "t@example.test"}}));
  const int64_t before = std::time(nullptr);
  auto info = support::Ok(app.User().LogInCustomer("timely", "timely-pass"));
  const int64_t after = std::time(nullptr);
  ASSERT_TRUE(info.contains("login_last_at"));
  EXPECT_GE(info.at("login_last_at").as_int64(), before + kOffset);
  EXPECT_LE(info.at("login_last_at").as_int64(), after + kOffset);
}

}  // namespace
}  // namespace qv
