// The login throttle's account-wide lock: only a flood of failures from many addresses closes an
// account (the pair and address locks are tested through the login use case).
#include "internal/biz/aggr/user_throttle.h"

#include <gtest/gtest.h>

#include "pkg/cache/cache.h"
#include "pkg/errors/error.h"

namespace qv::aggr {
namespace {

TEST(LoginThrottle, AnAccountClosesOnlyUnderAFloodFromManyAddresses) {
  FakeClock clock(1'700'000'000'000);
  cache::InitCache(clock);
  struct Restore {  // the process cache must not outlive this test's clock
    ~Restore() { cache::InitCache(); }
  } restore;
  LoginThrottle throttle(clock);
  auto refused = [&](std::string_view account, std::string_view address) {
    try {
      throttle.Check(account, address);
      return false;
    } catch (const Error&) {
      return true;
    }
  };
  auto address = [](int i) { return "1_198.18." + std::to_string(i / 200) + "." + std::to_string(i % 200); };
  for (int i = 0; i + 1 < LoginThrottle::kMaxAccountFailures; ++i) {
    ASSERT_FALSE(refused("1_admin", address(i))) << i;
    throttle.Failed("1_admin", address(i));
  }
  EXPECT_FALSE(refused("1_admin", "1_192.0.2.1"));
  throttle.Failed("1_admin", address(LoginThrottle::kMaxAccountFailures));
  EXPECT_TRUE(refused("1_admin", "1_192.0.2.1"));
  EXPECT_FALSE(refused("1_ops", "1_192.0.2.1"));
  clock.Advance(60'001);
  EXPECT_FALSE(refused("1_admin", "1_192.0.2.1"));
}

}  // namespace
}  // namespace qv::aggr
