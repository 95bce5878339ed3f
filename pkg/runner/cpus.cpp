/*
 * Works out how many CPUs the process may use by combining two limits. AffinityCpus asks the
 * kernel for the scheduling mask, CgroupQuotaCpus walks the process's cgroup path for the tightest
 * quota, and CombineCpus takes the smaller of the two. UsableCpus feeds them the real system paths
 * and caches the answer for the life of the process.
 */
#include "pkg/runner/cpus.h"

#include <sched.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::runner {

namespace {

std::optional<std::string> ReadFirstLine(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string line;
  if (!f || !std::getline(f, line)) return std::nullopt;
  return line;
}

// The quota of one cgroup directory, v2 then v1.
std::optional<double> QuotaAt(const std::filesystem::path& dir) {
  // The presence of cpu.max decides the version: once it is read, the v1 files are not consulted.
  // "250000 100000" gives 2.5, while "max" gives no limit.
  if (auto max = ReadFirstLine(dir / "cpu.max")) {
    std::istringstream in(*max);
    std::string quota;
    double period = 0;
    if (in >> quota >> period && quota != "max" && period > 0) {
      double q = std::atof(quota.c_str());
      if (q > 0) return q / period;
    }
    return std::nullopt;
  }
  auto quota = ReadFirstLine(dir / "cpu.cfs_quota_us");
  auto period = ReadFirstLine(dir / "cpu.cfs_period_us");
  if (quota && period) {
    double q = std::atof(quota->c_str()), p = std::atof(period->c_str());
    // An unlimited v1 group has quota -1, which fails this test and yields nullopt.
    if (q > 0 && p > 0) return q / p;
  }
  return std::nullopt;
}

}  // namespace

unsigned AffinityCpus() {
  // Masks larger than the default cpu_set_t on machines with more than 1024 CPUs.
  for (size_t n = CPU_SETSIZE; n <= 64 * 1024; n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      unsigned count = static_cast<unsigned>(CPU_COUNT_S(size, set));
      CPU_FREE(set);
      return count;
    }
    CPU_FREE(set);
    // EINVAL means the kernel's mask is larger than the buffer, so the size doubles from 1024 up
    // to 65536. Other errors would not be cured by a larger buffer.
    if (errno != EINVAL) return 0;
  }
  return 0;
}

std::optional<double> CgroupQuotaCpus(const std::filesystem::path& root, std::string_view self_cgroup) {
  // Lines "hierarchy-ID:controllers:path"; v2 has "0::path", v1 names "cpu" among the controllers.
  std::optional<double> best;
  auto consider = [&](const std::filesystem::path& base, std::string path) {
    // The limit of the process's group and of each parent up to the root; the smallest binds.
    std::filesystem::path rel = std::filesystem::path(path).relative_path();
    for (;;) {
      if (auto q = QuotaAt(base / rel); q && (!best || *q < *best)) best = q;
      if (rel.empty()) break;
      rel = rel.parent_path();
    }
  };
  std::istringstream lines{std::string(self_cgroup)};
  std::string line;
  while (std::getline(lines, line)) {
    auto a = line.find(':');
    auto b = line.find(':', a + 1);
    // Without a first colon, a + 1 wraps to 0, which is well defined; both results are checked
    // before use.
    if (a == std::string::npos || b == std::string::npos) continue;
    std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    if (controllers.empty()) {
      consider(root, path);
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      if (name != "cpu") continue;
      // The v1 controller may be mounted under any of these names; the first one found is used.
      for (const char* dir : {"cpu,cpuacct", "cpu", "cpuacct,cpu"})
        if (std::filesystem::exists(root / dir)) {
          consider(root / dir, path);
          break;
        }
    }
  }
  return best;
}

unsigned CombineCpus(unsigned affinity, std::optional<double> quota) {
  unsigned n = affinity;
  if (quota) {
    // The small subtraction absorbs rounding noise: 2.5 becomes 3, but 3.0000000001 stays 3
    // instead of becoming 4.
    unsigned q = static_cast<unsigned>(std::ceil(*quota - 1e-9));
    if (q < 1) q = 1;
    if (n == 0 || q < n) n = q;
  }
  // Zero means an unknown affinity; a quota replaces it, and with neither known the result is 1.
  return n == 0 ? 1 : n;
}

unsigned UsableCpus() {
  static const unsigned n = [] {
    unsigned affinity = AffinityCpus();
    if (affinity == 0) affinity = std::thread::hardware_concurrency();
    std::ifstream f("/proc/self/cgroup");
    std::stringstream self;
    self << f.rdbuf();
    return CombineCpus(affinity, CgroupQuotaCpus("/sys/fs/cgroup", self.str()));
  }();
  return n;
}

}  // namespace qv::runner
