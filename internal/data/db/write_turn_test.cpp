// SQLite's writers of one process take turns in arrival order: under a stream of short write
// transactions a write waits for those ahead of it, not for the busy handler's luck.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/data/db/data.h"
#include "internal/data/db/migrate.h"
#include "internal/seed/testing.h"

namespace qv::data {

struct Tick {
  int64_t ID = 0;
  int64_t N = 0;
  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(Tick, (), (ID, N))

const data::Table& Tick::Table() {
  static const data::Table t{.name = "t_tick",
                             .columns = {testing::MakeColumn("f_id", ColType::BigInt, true, true),
                                         testing::MakeColumn("f_n", ColType::BigInt, true)}};
  return t;
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SqliteWriteTurns, AWriteWaitsOnlyForTheWritesAheadOfIt) {
  testing::TempDatabase tmp("sqlite");
  auto data = tmp.Open();
  std::atomic<int64_t> ids{0};
  data->SetIdGenerator([&] { return ++ids; });
  const Table* table = &Tick::Table();
  Migrate(*data, std::span(&table, 1));

  // Writers that hold the write lock a few milliseconds each and ask again at once.
  constexpr int kWriters = 6;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> longest_hold_us{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&] {
      while (!stop) {
        try {
          data->ExecTx(Context::Background(), [&](const Context& tx) {
            const auto t0 = Clock::now();
            Tick t{.N = 1};
            data->DB(tx).Insert(t);
            std::this_thread::sleep_for(2ms);
            const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
            for (int64_t was = longest_hold_us; us > was && !longest_hold_us.compare_exchange_weak(was, us);) {
            }
          });
        } catch (const std::exception&) {
        }
      }
    });
  std::this_thread::sleep_for(100ms);

  // Single statements and transactions of another caller, one after the other.
  std::vector<std::chrono::milliseconds> waits;
  int failed = 0;
  for (int i = 0; i < 40; ++i) {
    const auto t0 = Clock::now();
    try {
      Tick t{.N = 2};
      if (i % 2) data->DB(Context::Background()).Insert(t);
      else data->ExecTx(Context::Background(), [&](const Context& tx) { data->DB(tx).Insert(t); });
    } catch (const std::exception&) {
      ++failed;
    }
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
  }
  stop = true;
  for (auto& t : writers) t.join();

  const auto slowest = *std::max_element(waits.begin(), waits.end());
  // In turn, a write waits for at most the writers ahead of it: a few of their holds. Left to the
  // busy handler's polling it lost the lock to them for seconds, up to its 5 s limit.
  const auto hold = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(longest_hold_us.load()));
  EXPECT_EQ(failed, 0);
  EXPECT_LT(slowest, std::max(4 * (kWriters + 1) * hold, 1000ms))
      << "longest hold of a writer " << hold.count() << " ms";
  EXPECT_GT(data->DB(Context::Background()).Count<Tick>(Where("f_n = ?", 1)), 40);
}

}  // namespace
}  // namespace qv::data
