// The recovery tool against the real service on the admin port it is built for (8001).
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/encrypt/encrypt.h"
#include "internal/biz/pobj/user.h"
#include "internal/data/db/data.h"
#include "support/http.h"
#include "support/service.h"

namespace qv {
namespace {

struct ShareRun {
  std::string out;
  int status = -1;
};

ShareRun Share(const std::string& args) {
  std::string cmd = support::BinaryPath("share").string() + " " + args + " 2>/dev/null";
  ShareRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Share, RefusedInvocationsSendNothing) {
  for (const char* args : {"-a", "-p -w", "-p extra", "-x", "-w -w"}) {
    ShareRun r = Share(args);
    EXPECT_EQ(r.out, "command exec err\n") << args;
    EXPECT_EQ(r.status, 1) << args;
  }
}

TEST(Share, TransportFailureIsReportedWithoutLineBreak) {
  // Nothing listens on 8001 unless a test started the service there.
  ShareRun r = Share("-p");
  if (r.out.rfind("Err:", 0) != 0) GTEST_SKIP() << "something listens on 127.0.0.1:8001";
  EXPECT_GT(r.out.size(), 4u);
  EXPECT_NE(r.out.back(), '\n');
  EXPECT_EQ(r.status, 1);
}

std::string Code(const support::Reply& r) {
  try {
    auto v = boost::json::parse(r.body).as_object();
    return std::to_string(v["code"].as_int64()) + " " + std::string(v["msg"].as_string());
  } catch (const std::exception&) {
    return "unparsable: " + r.body;
  }
}

std::string LoginToken(int port, const std::string& password) {
  auto r = support::Post(port, "/api/v1/login", R"({"name":"admin","password":")" + password + R"("})");
  try {
    auto v = boost::json::parse(r.body).as_object();
    if (v["code"].as_int64() != 6200) return "";
    return std::string(v["data"].as_object()["token"].as_string());
  } catch (const std::exception&) {
    return "";
  }
}

TEST(Share, RestoresThePasswordAndEmptiesTheAccessList) {
  constexpr int kAdminPort = 8001;
  auto ports = support::FreePorts(1);
  support::Service svc(support::BaseConfig({.admin_port = kAdminPort, .user_port = ports[0]}));
  svc.Start({"-conf", "configs/config.yaml"}, {{"QUORVEL_ADMIN_PASSWORD", std::string("Initial-Pass1")}});
  ASSERT_TRUE(svc.WaitForLog("server listening on: 127.0.0.1:8001")) << svc.Output();

  // An operator changed the password and forgot it.
  data::DBConfig cfg;
  cfg.DbType = "sqlite";
  cfg.DbName = (svc.WorkDir() / "data" / "quorvel.db").string();
  auto db = data::Data::Open(cfg);
  db->DB(Context::Background())
      .UpdateWhere<pobj::User>(data::Where("f_name = ?", "admin"), {{"f_password", encrypt::HashPassword("Forgotten-9")}});
  EXPECT_EQ(LoginToken(kAdminPort, "Initial-Pass1"), "");

  ShareRun r = Share("-p");
  EXPECT_EQ(r.out, "执行成功\n");
  EXPECT_EQ(r.status, 0);
  std::string token = LoginToken(kAdminPort, "Initial-Pass1");
  ASSERT_FALSE(token.empty());

  // ...and locked the console to an address that is not this host.
  support::Headers auth{{"Authorization", "Bearer " + token}};
  auto set = support::Post(kAdminPort, "/api/v1/system/update", R"({"key":"white_list","value":"{\"ips\":\"192.0.2.7\"}"})",
                           "application/json", auth);
  ASSERT_EQ(Code(set), "6200 success");
  EXPECT_NE(Code(support::Get(kAdminPort, "/api/v1/system?key=white_list", auth)), "6200 success");

  r = Share("-w");
  EXPECT_EQ(r.out, "执行成功\n");
  EXPECT_EQ(Code(support::Get(kAdminPort, "/api/v1/system?key=white_list", auth)), "6200 success");

  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.WaitExit(), 0);
}

}  // namespace
}  // namespace qv
