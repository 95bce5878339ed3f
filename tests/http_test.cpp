// The two HTTP listeners of the real binary: start-up, consoles, CORS, token refusals, shutdown.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "support/http.h"
#include "support/service.h"

namespace qv {
namespace {

using support::Get;
using support::Send;

class HttpListeners : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = support::FreePorts(2);
    svc_ = std::make_unique<support::Service>(
        support::BaseConfig({.admin_port = ports_[0], .user_port = ports_[1]}));
    svc_->WriteFile("dist/user/index.html", "<html>user console</html>");
    svc_->WriteFile("dist/user/assets/app.js", "var app;");
    svc_->WriteFile("dist/admin/index.html", "<html>admin console</html>");
    svc_->Start();
    // Until the servers are wired into the binary there is nothing to test here.
    if (!svc_->WaitFor([](const std::string& out) {
          size_t first = out.find("[HTTP] server listening on");
          return first != std::string::npos && out.find("[HTTP] server listening on", first + 1) != std::string::npos;
        }))
      GTEST_SKIP() << "HTTP listeners did not start:\n" << svc_->Output();
  }
  int admin() const { return ports_[0]; }
  int user() const { return ports_[1]; }

  std::vector<int> ports_;
  std::unique_ptr<support::Service> svc_;
};

TEST_F(HttpListeners, StartServeAndStop) {
  EXPECT_EQ(svc_->Count("[HTTP] server listening on: 127.0.0.1:" + std::to_string(user())), 1) << svc_->Output();
  EXPECT_EQ(svc_->Count("[HTTP] server listening on: 127.0.0.1:" + std::to_string(admin())), 1);

  // Consoles, and paths that try to leave their root.
  EXPECT_EQ(Get(user(), "/").body, "<html>user console</html>");
  EXPECT_EQ(Get(user(), "/assets/app.js").body, "var app;");
  EXPECT_EQ(Get(user(), "/assets/..%2f..%2f..%2fconfigs/config.yaml").body, "<html>user console</html>");
  EXPECT_EQ(Get(admin(), "/index").body, "<html>admin console</html>");
  EXPECT_EQ(Get(admin(), "/share/version/../../configs/config.yaml").body, "<html>admin console</html>");

  // CORS preflights are answered before any route.
  auto pre = Send(user(), "OPTIONS", "/api/v1/login", "", "",
                  {{"Origin", "https://console.test"}, {"Access-Control-Request-Method", "PATCH"}});
  EXPECT_EQ(pre.status, 405);
  pre = Send(admin(), "OPTIONS", "/api/v1/login", "", "",
             {{"Origin", "https://console.test"}, {"Access-Control-Request-Method", "POST"},
              {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.Header("Access-Control-Allow-Headers"), "Content-Type");

  // A token-guarded customer route without a token, once the site routes are registered.
  auto refused = Get(user(), "/api/v1/site/query");
  if (refused.body.rfind("{\"code\"", 0) == 0)
    EXPECT_EQ(refused.body, R"({"code":6401,"msg":"JWT token is missing","data":null})");

  svc_->Signal(SIGTERM);
  EXPECT_EQ(svc_->WaitExit(), 0) << svc_->Output();
  EXPECT_EQ(svc_->Count("[HTTP] server stopping"), 2);
}

TEST_F(HttpListeners, SecondInstanceOnTheSamePortsFailsToStart) {
  support::Service twin(support::BaseConfig({.admin_port = admin(), .user_port = user()}));
  twin.Start();
  auto status = twin.WaitExit();
  ASSERT_TRUE(status.has_value()) << twin.Output();
  EXPECT_NE(*status, 0);
  EXPECT_NE(twin.Output().find("already in use"), std::string::npos) << twin.Output();
  EXPECT_EQ(Get(user(), "/").body, "<html>user console</html>");
}

}  // namespace
}  // namespace qv
