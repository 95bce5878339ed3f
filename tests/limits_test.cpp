// What one caller can cost the service, seen from outside: an undecodable 4 MB value adds only a
// short log line (a login that large is not even read: see hostile_test), and failed administrator
// logins from many addresses do not lock out its owner.
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
using support::ExpectOutcome;
using support::Ok;

class Limits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.Start()); }
  support::App app_;
};

TEST_F(Limits, AnUndecodableLargeValueIsLoggedByAShortPrefix) {
  const std::string big(4 << 20, 'q');
  // Signed in: a body this large from a caller without a token is refused on its header.
  support::Client admin = app_.AdminSession();
  const std::size_t before = app_.svc().Stdout().size();
  for (int i = 0; i < 3; ++i)
    ExpectOutcome(admin.Post("/api/v1/user/create", {{"name", "erin"}, {"password", "x"}, {"role", big}}), 6400,
                  "解析请求失败: 请检测参数是否正确");
  ASSERT_TRUE(app_.svc().WaitForLog("(4194304 bytes)")) << app_.svc().Stdout().substr(before, 4096);
  EXPECT_LT(app_.svc().Stdout().size() - before, 3 * 2048u);
}

TEST_F(Limits, FailedAdministratorLoginsFromManyAddressesLeaveTheOwnerIn) {
  support::Client admin = app_.Admin();
  auto login = [&](const std::string& ip, const std::string& password) {
    return admin.Post("/api/v1/login", {{"name", "admin"}, {"password", password}}, {{"X-Real-IP", ip}});
  };
  for (int i = 1; i <= 5; ++i) ExpectOutcome(login("198.51.100." + std::to_string(i), "wrong-pass"), 6400, "ErrUserNotFound");
  Ok(login("198.51.100.6", std::string(support::kAdminPassword)));

  // Five failures from one address still close that address.
  for (int i = 0; i < 5; ++i) ExpectOutcome(login("203.0.113.9", "wrong-pass"), 6400, "ErrUserNotFound");
  ExpectOutcome(login("203.0.113.9", std::string(support::kAdminPassword)), 6400, "请一分钟后再试");
  Ok(login("203.0.113.10", std::string(support::kAdminPassword)));
}

}  // namespace
}  // namespace qv
