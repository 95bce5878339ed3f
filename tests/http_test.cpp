// The two HTTP listeners of the real binary: start-up, consoles, CORS, token refusals, shutdown.
#include <csignal>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pkg/clock/clock.h"
#include "pkg/token/token.h"
#include "support/app.h"

namespace qv {
namespace {

using support::ExpectOutcome;
using support::Get;
using support::Ok;
using support::Send;

class HttpListeners : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.svc().WriteFile("dist/user/index.html", "<html>user console</html>");
    app_.svc().WriteFile("dist/user/assets/app.js", "var app;");
    app_.svc().WriteFile("dist/admin/index.html", "<html>admin console</html>");
    ASSERT_TRUE(app_.Start());
  }
  int admin() const { return app_.AdminPort(); }
  int user() const { return app_.UserPort(); }

  support::App app_;
};

TEST_F(HttpListeners, StartServeAndStop) {
  // Each server logs its line from its own thread, possibly after "service running".
  for (int port : {user(), admin()}) {
    const std::string line = "[HTTP] server listening on: 127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(app_.svc().WaitForLog(line, std::chrono::seconds(5))) << app_.Output();
    EXPECT_EQ(app_.svc().Count(line), 1);
  }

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

  // A token-guarded customer route without a token.
  EXPECT_EQ(Get(user(), "/api/v1/user/customer").body, R"({"code":6401,"msg":"JWT token is missing","data":null})");

  EXPECT_EQ(app_.Stop(), 0) << app_.Output();
  EXPECT_EQ(app_.svc().Count("[HTTP] server stopping"), 2);
}

TEST_F(HttpListeners, SecondInstanceOnTheSamePortsFailsToStart) {
  support::App app2({.admin_port = admin(), .user_port = user()});
  support::Service& twin = app2.svc();
  twin.Start();
  auto status = twin.WaitExit();
  ASSERT_TRUE(status.has_value()) << twin.Output();
  EXPECT_NE(*status, 0);
  EXPECT_NE(twin.Output().find("already in use"), std::string::npos) << twin.Output();
  EXPECT_EQ(Get(user(), "/").body, "<html>user console</html>");
}

// A service whose token key is known (support::kJwtKey), so tests can sign (and forge) tokens.
class HttpFilters : public ::testing::Test {
 protected:
  void StartWith(const std::string& server_yaml = {}) {
    app_ = std::make_unique<support::App>(support::ConfigParams{.server_extra = server_yaml});
    ASSERT_TRUE(app_->Start());
  }
  static std::string Sign(const std::string& jti, int64_t seconds_left, const std::string& key = support::kJwtKey) {
    return token::Signer(key).GenToken(jti, SystemClock().NowUnixMilli() + seconds_left * 1000);
  }
  std::unique_ptr<support::App> app_;
};

TEST_F(HttpFilters, TokensAreCheckedAfterDecodingWithDistinctAnswers) {
  StartWith();
  const support::Client user = app_->User();
  const struct {
    const char* name;
    std::string authorization;
    const char* want;
  } cases[] = {
      {"none", "", "JWT token is missing"},
      {"malformed", "Bearer abc.def", "Token is invalid"},
      {"expired", "Bearer " + Sign("2@9", -10), "JWT token has expired"},
      {"other key", "Bearer " + Sign("2@9", 3600, "some-other-key-0000000000000000"), "Fail to parse JWT token "},
      {"administrator on the customer side", "Bearer " + Sign("1@9", 3600), "no permission"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::Headers h;
    if (!c.authorization.empty()) h.emplace("Authorization", c.authorization);
    ExpectOutcome(user.Get("/api/v1/user/customer", h), 6401, c.want);
  }
  // An undecodable body is refused before the token is looked at.
  ExpectOutcome(user.PostRaw("/api/v1/user/update/pwd", "{not json"), 6400, "解析请求失败: 请检测参数是否正确");
  EXPECT_TRUE(app_->svc().WaitForLog("解析请求失败")) << "the real cause is logged";
}

TEST_F(HttpFilters, AccessListBelievesForwardingHeadersOnlyFromTrustedProxies) {
  const std::string lock = R"({"ips":"192.0.2.7"})";
  StartWith();
  support::Client admin = app_->AdminSession();
  Ok(admin.Post("/api/v1/system/update", {{"key", "white_list"}, {"value", lock}}));
  ExpectOutcome(admin.Get("/api/v1/user/query"), 6401, "127.0.0.1访问限制");
  // 127.0.0.1 is a trusted proxy by default: the header names the caller.
  Ok(admin.Get("/api/v1/user/query", {{"X-Real-IP", "192.0.2.7"}}));
  ASSERT_EQ(app_->Stop(), 0);

  // With no trusted proxy the same header is ignored and the connection address counts.
  StartWith("  trusted_proxies: [\"203.0.113.1\"]\n");
  admin = app_->AdminSession();
  Ok(admin.Post("/api/v1/system/update", {{"key", "white_list"}, {"value", lock}}));
  ExpectOutcome(admin.Get("/api/v1/user/query", {{"X-Real-IP", "192.0.2.7"}}), 6401, "127.0.0.1访问限制");
}

}  // namespace
}  // namespace qv
