/*
 * Tests that callers who overlap on one key share a single run of the function, its result or its
 * exception, and that the key is free afterwards. A Gate holds the first run open while other
 * threads join it, so the overlap is forced and not left to timing. The order matters: wait for
 * entered, start the other callers, wait until Waiters counts them, and only then set release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pkg/singleflight/singleflight.h"

namespace qv::singleflight {
namespace {

// A function that blocks until released, counting its runs.
struct Gate {
  std::atomic<int> runs{0};
  // Set by the first run, once its call is in flight and the key is taken.
  std::promise<void> entered;
  std::promise<void> release;
  // Shared, so that a second run would also wait and then show up in the count. It takes its
  // future from release, which must therefore stay declared above it.
  std::shared_future<void> released{release.get_future().share()};
};

template <class T>
void WaitForWaiters(SingleFlightGroup<T>& g, std::string_view key, int n) {
  while (g.Waiters(key) < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(SingleFlight, ConcurrentCallersShareOneRun) {
  SingleFlightGroup<std::string> g;
  Gate gate;
  auto fn = [&] {
    // A promise can be set only once: an unwanted second run must reach the count check, not throw
    // here.
    if (gate.runs.fetch_add(1) == 0) gate.entered.set_value();
    gate.released.wait();
    return std::string("cert");
  };
  auto first = std::async(std::launch::async, [&] { return g.Do("example.com", fn); });
  gate.entered.get_future().wait();
  constexpr int kWaiters = 4;
  std::vector<std::future<SingleFlightGroup<std::string>::Result>> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.push_back(std::async(std::launch::async, [&] { return g.Do("example.com", fn); }));
  // A different key is not held back.
  auto other = g.Do("other.com", [] { return std::string("x"); });
  EXPECT_EQ(other.value, "x");
  EXPECT_FALSE(other.shared);
  // Released any earlier, a late thread could find the key free and start a run of its own.
  WaitForWaiters(g, "example.com", kWaiters);
  gate.release.set_value();
  auto r = first.get();
  EXPECT_EQ(r.value, "cert");
  for (auto& w : waiters) {
    auto wr = w.get();
    EXPECT_EQ(wr.value, "cert");
  }
  EXPECT_EQ(gate.runs.load(), 1);
  // The caller that ran the function is told too that others received its result.
  EXPECT_TRUE(r.shared);

  // The key is free again: a later call runs anew.
  auto again = g.Do("example.com", [] { return std::string("new"); });
  EXPECT_EQ(again.value, "new");
  EXPECT_FALSE(again.shared);
}

TEST(SingleFlight, ExceptionReachesEveryCaller) {
  SingleFlightGroup<int> g;
  Gate gate;
  auto fn = [&]() -> int {
    if (gate.runs.fetch_add(1) == 0) gate.entered.set_value();
    gate.released.wait();
    throw std::runtime_error("order failed");
  };
  auto first = std::async(std::launch::async, [&] { return g.Do("k", fn); });
  gate.entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return g.Do("k", fn); });
  WaitForWaiters(g, "k", 1);
  gate.release.set_value();
  EXPECT_THROW(first.get(), std::runtime_error);
  EXPECT_THROW(second.get(), std::runtime_error);
  EXPECT_EQ(gate.runs.load(), 1);
  // A failure is not kept: the next call runs its own function and returns 5.
  EXPECT_EQ(g.Do("k", [] { return 5; }).value, 5);
}

}  // namespace
}  // namespace qv::singleflight
