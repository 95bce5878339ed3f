/*
 * Tests the cache's expiry rules, its clean-up thread and the process-wide instance. Most cases
 * move a fake clock, so lifetimes of hours pass at once. The sweep still waits in real time, so a
 * test picks a one-hour interval to keep it out of the way or a few milliseconds to see it work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pkg/cache/cache.h"
#include "pkg/clock/clock.h"
#include "pkg/errors/error.h"

namespace qv::cache {
namespace {

using namespace std::chrono_literals;

TEST(LocalCache, ExpiryWithoutCleanup) {
  FakeClock clock(1'000'000);
  LocalCache c(24h, 1h, clock);  // the clean-up never runs during the test
  c.Set("email_send_addr_a@b.c", std::string("abc123"), kEmailCodeTTL);
  c.Set("k", 7);  // default expiry

  // The code lives 300,000 ms: it is readable after 299,999 and gone one millisecond later.
  clock.Advance(299'999);
  EXPECT_EQ(c.GetAs<std::string>("email_send_addr_a@b.c"), "abc123");
  clock.Advance(1);
  EXPECT_FALSE(c.Get("email_send_addr_a@b.c").has_value());  // expired at exactly 300 s
  EXPECT_EQ(c.Size(), 2u);                                     // still held until cleaned

  EXPECT_EQ(c.GetAs<int>("k"), 7);
  EXPECT_FALSE(c.GetAs<std::string>("k").has_value());  // wrong type
  // The clock is now 300,000 ms past the default 24 h expiry of "k".
  clock.Advance(24 * 3600 * 1000);
  EXPECT_FALSE(c.Get("k").has_value());

  c.DeleteExpired();
  EXPECT_EQ(c.Size(), 0u);
}

TEST(LocalCache, ReplaceDeleteAndAdd) {
  FakeClock clock(0);
  LocalCache c(24h, 1h, clock);
  c.Set("a", 1, 60s);
  // Replacing moves the deadline from 60,000 to 10,000 as well as changing the value.
  c.Set("a", 2, 10s);
  EXPECT_EQ(c.GetAs<int>("a"), 2);
  clock.Advance(10'000);
  EXPECT_FALSE(c.Get("a"));  // the replacement's expiry holds
  c.Delete("a");
  c.Delete("missing");

  EXPECT_TRUE(c.Add("email_send_time_x", std::string("x"), kEmailResendTTL));
  EXPECT_FALSE(c.Add("email_send_time_x", std::string("x"), kEmailResendTTL));
  // Stored at 10,000, the entry ends at 70,000, which is now. The refused Add did not extend it.
  clock.Advance(60'000);
  EXPECT_TRUE(c.Add("email_send_time_x", std::string("x"), kEmailResendTTL));
}

TEST(LocalCache, RefusesZeroSettings) {
  // Checks the error's name instead of its text, so rewording the message does not break the test.
  try {
    LocalCache c(0ms, 60s, SystemClock());
    FAIL();
  } catch (const PlainError& e) {
    EXPECT_EQ(e.name(), "CacheDefaultExpiryZero");
  }
  try {
    LocalCache c(24h, 0ms, SystemClock());
    FAIL();
  } catch (const PlainError& e) {
    EXPECT_EQ(e.name(), "CacheRefreshIntervalZero");
  }
}

TEST(LocalCache, CleanupThreadRemovesExpiredAndStopsOnDestruction) {
  FakeClock clock(0);
  auto c = std::make_unique<LocalCache>(24h, 5ms, clock);
  c->Set("gone", 1, 1s);
  c->Set("kept", 1, 1h);
  clock.Advance(2000);
  // The entry expired in fake time, but the sweep runs on a real thread, so this polls for up to
  // 2000 short sleeps.
  for (int i = 0; i < 2000 && c->Size() != 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(c->Size(), 1u);
  c.reset();  // joins the clean-up thread; a hang here fails the test by timeout
}

TEST(LocalCache, ConcurrentUse) {
  LocalCache c(24h, 1ms, SystemClock());
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // All threads share keys k0 to k49: thread 0 at step 7 and thread 1 at step 0 both use k7.
        // That makes sets, reads, deletes and sweeps collide.
        std::string k = "k" + std::to_string((t * 7 + i) % 50);
        c.Set(k, i, 1h);
        (void)c.Get(k);
        if (i % 3 == 0) c.Delete(k);
      }
    });
  for (auto& th : ts) th.join();
  EXPECT_LE(c.Size(), 50u);
}

TEST(ProcessCache, InitUseShutdown) {
  FakeClock clock(0);
  InitCache(clock, kDefaultExpiry, kCleanupInterval);
  Set(std::string(kSystemConfigPrefix) + "currency", std::string("{\"coin\":1}"), kSystemConfigTTL);
  EXPECT_EQ(GetAs<std::string>("system_config_currency"), "{\"coin\":1}");
  // Seven days in milliseconds, exactly the lifetime set above.
  clock.Advance(604'800'000);
  EXPECT_FALSE(Get("system_config_currency"));
  Delete("system_config_currency");
  ShutdownCache();
  EXPECT_THROW(Default(), PlainError);
}

}  // namespace
}  // namespace qv::cache
