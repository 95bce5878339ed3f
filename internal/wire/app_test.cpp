/*
 * Checks two start-up rules: the testing offset shifts the clock against system time only while it
 * is enabled, and a module list with a dependency cycle makes BuildApp throw before a database
 * file exists.
 */
#include "internal/wire/app.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "internal/module/module.h"

namespace qv::wire {
namespace {

TEST(NewClock, TheTestingOffsetMovesTheClockOnlyWhenEnabled) {
  using std::chrono::hours;
  const struct {
    bool enable;
    std::chrono::nanoseconds offset;
    std::chrono::milliseconds want;
  } cases[] = {
      {true, hours(25), hours(25)},
      {true, -hours(3), -hours(3)},
      {false, hours(25), std::chrono::milliseconds(0)},
      {true, std::chrono::nanoseconds(0), std::chrono::milliseconds(0)},
  };
  for (const auto& c : cases) {
    conf::Testing t;
    t.enable = c.enable;
    t.clock_offset = c.offset;
    auto clock = NewClock(t);
    EXPECT_EQ(clock->Offset(), c.want) << c.enable << " " << c.offset.count();
    const int64_t wall = SystemClock().NowUnixMilli();
    // The system clock is read just before the tested one, so the difference includes the time
    // between the two calls; a second of tolerance absorbs that and still tells 25 hours from 0.
    EXPECT_NEAR(static_cast<double>(clock->NowUnixMilli() - wall), static_cast<double>(c.want.count()), 1000.0);
  }
}

// The list is checked before the database is opened, so before it is migrated and before the broker
// producers start: a cycle leaves no database file behind.
TEST(BuildApp, AFaultyModuleListStopsTheStartFirst) {
  // The process id keeps test processes that run at once out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qv_wire_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  conf::Bootstrap bc;
  bc.dbConfig.db_type = "sqlite";
  bc.dbConfig.db_name = (dir / "qv.db").string();
  // b needs c and c needs b, while a stands apart, so the message must name the loop without a.
  const std::vector<module::Entry> list = {{"a", {}, nullptr}, {"b", {"c"}, nullptr}, {"c", {"b"}, nullptr}};
  FakeClock clock(0);
  try {
    BuildApp(bc, clock, Context::Background(), list);
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "module cycle: b -> c -> b");
  }
  EXPECT_FALSE(std::filesystem::exists(bc.dbConfig.db_name));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::wire
