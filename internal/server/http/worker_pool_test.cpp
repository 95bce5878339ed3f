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
  WorkerPool pool(8, 64, 100ms, 2);
  for (int burst = 0; burst < 2; ++burst) {
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.TrySubmit([&ran, gate] { gate.wait(), ++ran; }));
    // Two at once; the rest as the blocked tasks keep the queue waiting.
    EXPECT_TRUE(WaitFor([&] { return pool.Threads() == 8u; })) << burst;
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

// A task left for busy threads still runs when they stay blocked: a sleeping thread is woken, and
// with none left a new one starts.
TEST(WorkerPool, TasksBehindBlockedThreadsRun) {
  WorkerPool pool(4, 64, 10s, 3);
  std::atomic<int> warm{0};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.TrySubmit([&warm] { std::this_thread::sleep_for(20ms), ++warm; }));
  ASSERT_TRUE(WaitFor([&] { return warm.load() == 3; }));
  ASSERT_EQ(pool.Threads(), 3u);

  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<int> blocked{0}, ran{0};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.TrySubmit([&blocked, gate] { ++blocked, gate.wait(); }));
  ASSERT_TRUE(WaitFor([&] { return blocked.load() == 2; }));
  ASSERT_TRUE(pool.TrySubmit([&ran] { ++ran; }));
  EXPECT_TRUE(WaitFor([&] { return ran.load() == 1; })) << "the sleeping thread took it";

  // All three blocked now: the fourth thread starts for the next task.
  ASSERT_TRUE(pool.TrySubmit([&blocked, gate] { ++blocked, gate.wait(); }));
  ASSERT_TRUE(WaitFor([&] { return blocked.load() == 3; }));
  ASSERT_TRUE(pool.TrySubmit([&ran] { ++ran; }));
  EXPECT_TRUE(WaitFor([&] { return ran.load() == 2; })) << "a thread started beside the blocked ones";
  EXPECT_EQ(pool.Threads(), 4u);
  go.set_value();
}

}  // namespace
}  // namespace qv::server::http
