// The login throttle's account-wide lock: only a flood of failures from many addresses closes an
// account; and what an address is counted as (the pair and address locks themselves are tested
// through the login use case).
#include "internal/biz/aggr/user_throttle.h"

#include <string>
#include <vector>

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

// One host holds a whole IPv6 /64: its addresses share one count, as the listeners' connection
// caps count them; an IPv4-mapped address is its IPv4 one.
TEST(LoginThrottle, AnIPv6ClientCountsByItsSlash64) {
  FakeClock clock(1'700'000'000'000);
  cache::InitCache(clock);
  struct Restore {
    ~Restore() { cache::InitCache(); }
  } restore;
  LoginThrottle throttle(clock);
  auto refused = [&](std::string_view address) {
    try {
      throttle.Check("", address);
      return false;
    } catch (const Error&) {
      return true;
    }
  };
  struct Case {
    std::vector<std::string> failing;  // one failure from each
    std::string probe;
    bool want_refused;
  } cases[] = {
      {{"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:aaaa::3", "2001:db8:1:2::4", "2001:db8:1:2:ffff:ffff:ffff:ffff"},
       "2001:db8:1:2::99", true},
      {{"2001:db8:5:6::1", "2001:db8:5:6::2", "2001:db8:5:6::3", "2001:db8:5:6::4", "2001:db8:5:6::5"}, "2001:db8:5:7::1", false},
      {{"register_::ffff:192.0.2.7", "register_192.0.2.7", "register_::ffff:192.0.2.7", "register_192.0.2.7",
        "register_192.0.2.7"},
       "register_::ffff:192.0.2.7", true},
      {{"register_2001:db8:9:9::1", "register_2001:db8:9:9::2", "register_2001:db8:9:9::3", "register_2001:db8:9:9::4",
        "register_2001:db8:9:9::5"},
       "2001:db8:9:9::6", false},  // another kind's count
  };
  for (const auto& c : cases) {
    for (const auto& a : c.failing) throttle.Failed("", a);
    EXPECT_EQ(refused(c.probe), c.want_refused) << c.probe;
  }
}

}  // namespace
}  // namespace qv::aggr
