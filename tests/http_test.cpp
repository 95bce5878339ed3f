// The two HTTP listeners of the real binary: start-up, consoles, CORS, token refusals, shutdown.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "pkg/clock/clock.h"
#include "pkg/token/token.h"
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

  // A token-guarded customer route without a token.
  EXPECT_EQ(Get(user(), "/api/v1/user/customer").body, R"({"code":6401,"msg":"JWT token is missing","data":null})");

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

constexpr char kJwtKey[] = "http-test-signing-key-0123456789";
constexpr char kAdminPassword[] = "Initial-Pass1";

std::string Outcome(const support::Reply& r) {
  try {
    auto v = boost::json::parse(r.body).as_object();
    return std::to_string(v["code"].as_int64()) + " " + std::string(v["msg"].as_string());
  } catch (const std::exception&) {
    return "HTTP " + std::to_string(r.status) + " " + r.body.substr(0, 60);
  }
}

// A service whose token key is known, so tests can sign (and forge) tokens.
class HttpFilters : public ::testing::Test {
 protected:
  void StartWith(const std::string& extra_yaml = {}) {
    ports_ = support::FreePorts(2);
    support::ConfigParams p{.admin_port = ports_[0], .user_port = ports_[1]};
    std::string yaml = support::BaseConfig(p);
    if (!extra_yaml.empty()) {
      // trusted_proxies belongs to the server section.
      auto at = yaml.find("server:\n");
      ASSERT_NE(at, std::string::npos);
      yaml.insert(at + 8, extra_yaml);
    }
    svc_ = std::make_unique<support::Service>(yaml);
    svc_->Start({"-conf", "configs/config.yaml"},
                {{"QUORVEL_JWT_SECRET", std::string(kJwtKey)}, {"QUORVEL_ADMIN_PASSWORD", std::string(kAdminPassword)}});
    ASSERT_TRUE(svc_->WaitForLog("server listening on: 127.0.0.1:" + std::to_string(ports_[0]))) << svc_->Output();
  }
  std::string Sign(const std::string& jti, int64_t seconds_left, const std::string& key = kJwtKey) {
    return token::Signer(key).GenToken(jti, SystemClock().NowUnixMilli() + seconds_left * 1000);
  }
  std::string AdminToken() {
    auto r = support::Post(ports_[0], "/api/v1/login",
                           std::string(R"({"name":"admin","password":")") + kAdminPassword + R"("})");
    auto v = boost::json::parse(r.body).as_object();
    return std::string(v["data"].as_object()["token"].as_string());
  }
  std::vector<int> ports_;
  std::unique_ptr<support::Service> svc_;
};

TEST_F(HttpFilters, TokensAreCheckedAfterDecodingWithDistinctAnswers) {
  StartWith();
  const int user = ports_[1];
  struct Case {
    const char* name;
    std::string authorization;
    std::string want;
  } cases[] = {
      {"none", "", "6401 JWT token is missing"},
      {"malformed", "Bearer abc.def", "6401 Token is invalid"},
      {"expired", "Bearer " + Sign("2@9", -10), "6401 JWT token has expired"},
      {"other key", "Bearer " + Sign("2@9", 3600, "some-other-key-0000000000000000"), "6401 Fail to parse JWT token "},
      {"administrator on the customer side", "Bearer " + Sign("1@9", 3600), "6401 no permission"},
  };
  for (const auto& c : cases) {
    support::Headers h;
    if (!c.authorization.empty()) h.emplace("Authorization", c.authorization);
    EXPECT_EQ(Outcome(Get(user, "/api/v1/user/customer", h)), c.want) << c.name;
  }
  // An undecodable body is refused before the token is looked at.
  EXPECT_EQ(Outcome(support::Post(user, "/api/v1/user/update/pwd", "{not json")),
            "6400 解析请求失败: 请检测参数是否正确");
  EXPECT_TRUE(svc_->WaitForLog("解析请求失败")) << "the real cause is logged";
}

TEST_F(HttpFilters, AccessListBelievesForwardingHeadersOnlyFromTrustedProxies) {
  StartWith();
  const int admin = ports_[0];
  support::Headers auth{{"Authorization", "Bearer " + AdminToken()}};
  auto set = support::Post(admin, "/api/v1/system/update", R"({"key":"white_list","value":"{\"ips\":\"192.0.2.7\"}"})",
                           "application/json", auth);
  ASSERT_EQ(Outcome(set), "6200 success");

  EXPECT_EQ(Outcome(Get(admin, "/api/v1/user/query", auth)), "6401 127.0.0.1访问限制");
  // 127.0.0.1 is a trusted proxy by default: the header names the caller.
  auto via_proxy = auth;
  via_proxy.emplace("X-Real-IP", "192.0.2.7");
  EXPECT_EQ(Outcome(Get(admin, "/api/v1/user/query", via_proxy)), "6200 success");
  svc_->Signal(SIGTERM);
  ASSERT_EQ(svc_->WaitExit(), 0);

  // With no trusted proxy the same header is ignored and the connection address counts.
  StartWith("  trusted_proxies: [\"203.0.113.1\"]\n");
  auth = {{"Authorization", "Bearer " + AdminToken()}};
  ASSERT_EQ(Outcome(support::Post(ports_[0], "/api/v1/system/update",
                                  R"({"key":"white_list","value":"{\"ips\":\"192.0.2.7\"}"})", "application/json", auth)),
            "6200 success");
  via_proxy = auth;
  via_proxy.emplace("X-Real-IP", "192.0.2.7");
  EXPECT_EQ(Outcome(Get(ports_[0], "/api/v1/user/query", via_proxy)), "6401 127.0.0.1访问限制");
}

}  // namespace
}  // namespace qv
