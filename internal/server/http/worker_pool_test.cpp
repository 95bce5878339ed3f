#include "internal/server/http/worker_pool.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "pkg/context/blocking.h"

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

// A task that declares its wait, as the database, mail and HTTP clients do.
auto DeclaredWait(std::shared_future<void> gate, std::atomic<int>& started) {
  return [gate, &started] {
    BlockingScope waiting;
    ++started;
    gate.wait();
  };
}

// Threads start for a burst of declared waits, end once idle, and start again for the next burst;
// what was queued still runs at shutdown.
TEST(WorkerPool, IdleThreadsEndAndComeBack) {
  WorkerPool pool(8, 64, 100ms, 2);
  for (int burst = 0; burst < 2; ++burst) {
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.TrySubmit(DeclaredWait(gate, started)));
    EXPECT_TRUE(WaitFor([&] { return started.load() == 8; })) << burst;
    EXPECT_EQ(pool.Threads(), 8u);
    go.set_value();
    EXPECT_TRUE(WaitFor([&] { return pool.Threads() == 0; })) << "idle threads end, burst " << burst;
  }
  std::atomic<int> late{0};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.TrySubmit([&late] { std::this_thread::sleep_for(1ms), ++late; }));
  pool.Shutdown();
  EXPECT_EQ(late.load(), 20);
  EXPECT_FALSE(pool.TrySubmit([] {}));
}

// Work that keeps its thread (computing, or waiting without saying so) never takes the pool past
// its core, however long the queue; a declared wait lets a thread start beside it.
TEST(WorkerPool, GrowsOnlyBehindDeclaredWaits) {
  WorkerPool pool(16, 256, 10s, 2);
  std::atomic<int> ran{0};
  std::atomic<size_t> most{0};
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(pool.TrySubmit([&] {
      auto until = std::chrono::steady_clock::now() + 5ms;
      while (std::chrono::steady_clock::now() < until) {
      }
      size_t n = pool.Threads();
      for (size_t m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
      }
      ++ran;
    }));
  ASSERT_TRUE(WaitFor([&] { return ran.load() == 40; }));
  EXPECT_LE(most.load(), 2u) << "busy threads are no reason to add one";

  // Both threads blocked without declaring it: the next task waits for them.
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<int> silent{0};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.TrySubmit([&silent, gate] { ++silent, gate.wait(); }));
  ASSERT_TRUE(WaitFor([&] { return silent.load() == 2; }));
  std::atomic<int> quick{0};
  ASSERT_TRUE(pool.TrySubmit([&quick] { ++quick; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(quick.load(), 0);
  EXPECT_EQ(pool.Threads(), 2u);
  go.set_value();
  ASSERT_TRUE(WaitFor([&] { return quick.load() == 1; }));

  // Declared: a third thread serves the queue while two wait.
  std::promise<void> go2;
  std::shared_future<void> gate2 = go2.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.TrySubmit(DeclaredWait(gate2, started)));
  ASSERT_TRUE(WaitFor([&] { return started.load() == 2; }));
  ASSERT_TRUE(pool.TrySubmit([&quick] { ++quick; }));
  EXPECT_TRUE(WaitFor([&] { return quick.load() == 2; })) << "a thread started beside the blocked ones";
  EXPECT_EQ(pool.Threads(), 3u);
  go2.set_value();
}

// A task queued behind a busy worker starts a thread the moment that worker declares a wait.
TEST(WorkerPool, WorkerThatStartsWaitingHandsOnTheQueue) {
  WorkerPool pool(4, 64, 10s, 1);
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<bool> computing{true};
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.TrySubmit([&computing, gate] {
    while (computing.load()) {
    }
    BlockingScope waiting;
    gate.wait();
  }));
  ASSERT_TRUE(pool.TrySubmit([&ran] { ++ran; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ran.load(), 0) << "one core, its thread busy";
  EXPECT_EQ(pool.Threads(), 1u);
  computing = false;
  EXPECT_TRUE(WaitFor([&] { return ran.load() == 1; }));
  EXPECT_EQ(pool.Threads(), 2u);
  go.set_value();
}

}  // namespace
}  // namespace qv::server::http
