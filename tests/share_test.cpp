// The recovery tool against the real service on the admin port it is built for (8001).
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "internal/model/pobj/user.h"
#include "support/app.h"

namespace qv {
namespace {

struct ShareRun {
  std::string out;
  int status = -1;
};

// `prefix` runs it another way: an environment, another user.
ShareRun Share(const std::string& args, const std::string& prefix = "") {
  std::string cmd = prefix + support::BinaryPath("share").string() + " " + args + " 2>/dev/null";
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

TEST(Share, RestoresThePasswordAndEmptiesTheAccessList) {
  constexpr int kAdminPort = 8001;
  support::App app({.admin_port = kAdminPort});
  ASSERT_TRUE(app.Start());
  auto can_log_in = [&] { return support::Read(app.Admin().LogInAdmin("admin", support::kAdminPassword)).code == support::kSuccess; };

  // An operator changed the password and forgot it.
  app.OpenDb()->DB(Context::Background())
      .UpdateWhere<pobj::User>(data::Where("f_name = ?", "admin"), {{"f_password", encrypt::HashPassword("Forgotten-9")}});
  EXPECT_FALSE(can_log_in());

  // The token the service wrote for its own user is in its data directory.
  const std::string env = "env QUORVEL_DATA_DIR=" + (app.svc().WorkDir() / "data").string() + " ";
  ShareRun r = Share("-p", env);
  EXPECT_EQ(r.out, "执行成功\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(can_log_in());

  // ...and locked the console to an address that is not this host.
  support::Client admin = app.AdminSession();
  support::Ok(admin.Post("/api/v1/system/update", {{"key", "white_list"}, {"value", R"({"ips":"192.0.2.7"})"}}));
  support::ExpectOutcome(admin.Get("/api/v1/system?key=white_list"), 6401, "127.0.0.1访问限制");

  // Another local user cannot read the token: refused, nothing changed.
  r = Share("-w", "runuser -u nobody -- " + env);
  EXPECT_EQ(r.out, "访问失败\n");
  EXPECT_EQ(r.status, 1);
  support::ExpectOutcome(admin.Get("/api/v1/system?key=white_list"), 6401, "127.0.0.1访问限制");

  r = Share("-w", env);
  EXPECT_EQ(r.out, "执行成功\n");
  support::Ok(admin.Get("/api/v1/system?key=white_list"));

  EXPECT_EQ(app.Stop(), 0);
}

}  // namespace
}  // namespace qv
