#include "pkg/runner/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace qv::runner {
namespace {

namespace fs = std::filesystem;

// Quotas as cgroup v2 and v1 write them, the smallest along the path binding.
TEST(UsableCpus, QuotaFromCgroupFiles) {
  fs::path root = fs::temp_directory_path() / ("qv-cpus-" + std::to_string(::getpid()));
  auto put = [&](const fs::path& rel, const std::string& file, const std::string& text) {
    fs::create_directories(root / rel);
    std::ofstream(root / rel / file) << text << "\n";
  };
  put("", "cpu.max", "max 100000");
  put("svc", "cpu.max", "250000 100000");
  put("svc/inner", "cpu.max", "max 100000");
  put("cpu/job", "cpu.cfs_quota_us", "150000");
  put("cpu/job", "cpu.cfs_period_us", "100000");
  put("cpu/free", "cpu.cfs_quota_us", "-1");
  put("cpu/free", "cpu.cfs_period_us", "100000");
  const struct {
    const char* self;
    std::optional<double> quota;
  } cases[] = {
      {"0::/svc/inner\n", 2.5},                            // v2: the parent's limit binds
      {"0::/\n", std::nullopt},                            // v2 root: "max"
      {"4:memory:/x\n1:cpu:/job\n0::/\n", 1.5},            // v1 cpu controller
      {"1:cpu:/free\n", std::nullopt},                     // v1 without quota
      {"0::/elsewhere/not/mounted\n", std::nullopt},       // a path the namespace hides
  };
  for (const auto& c : cases) {
    auto q = CgroupQuotaCpus(root, c.self);
    EXPECT_EQ(q.has_value(), c.quota.has_value()) << c.self;
    if (q && c.quota) EXPECT_DOUBLE_EQ(*q, *c.quota) << c.self;
  }
  fs::remove_all(root);

  EXPECT_EQ(CombineCpus(8, 2.5), 3u);
  EXPECT_EQ(CombineCpus(2, 6.0), 2u);
  EXPECT_EQ(CombineCpus(8, 0.2), 1u);
  EXPECT_EQ(CombineCpus(0, std::nullopt), 1u);
}

// The affinity mask counts, not the machine's CPUs.
TEST(UsableCpus, FollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int first = -1;
  for (int i = 0; i < CPU_SETSIZE && first < 0; ++i)
    if (CPU_ISSET(i, &all)) first = i;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(AffinityCpus(), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(AffinityCpus(), static_cast<unsigned>(CPU_COUNT(&all)));
  EXPECT_GE(UsableCpus(), 1u);
}

}  // namespace
}  // namespace qv::runner
