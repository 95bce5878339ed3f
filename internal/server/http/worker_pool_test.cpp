#include "internal/server/http/worker_pool.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

namespace qv::server::http {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Threads start for a burst, end once idle, and start again for the next burst; what was queued
// still runs at shutdown.
TEST(WorkerPool, IdleThreadsEndAndComeBack) {
  WorkerPool pool(8, 64, 100ms);
  for (int burst = 0; burst < 2; ++burst) {
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.TrySubmit([&ran, gate] { gate.wait(), ++ran; }));
    EXPECT_EQ(pool.Threads(), 8u) << burst;
    go.set_value();
    ASSERT_TRUE(WaitFor([&] { return ran.load() == 8; })) << burst;
    EXPECT_TRUE(WaitFor([&] { return pool.Threads() == 0; })) << "idle threads end, burst " << burst;
  }
  std::atomic<int> late{0};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.TrySubmit([&late] { std::this_thread::sleep_for(1ms), ++late; }));
  pool.Shutdown();
  EXPECT_EQ(late.load(), 20);
  EXPECT_FALSE(pool.TrySubmit([] {}));
}

}  // namespace
}  // namespace qv::server::http
