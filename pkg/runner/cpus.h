#pragma once
// How many CPUs this process may really use: the CPUs of its affinity mask, bounded by a cgroup CPU
// quota (v2 cpu.max, else v1 cfs quota/period), rounded up; at least 1. std::thread's
// hardware_concurrency counts every CPU of the machine whatever the process may run on.
#include <filesystem>
#include <optional>
#include <string_view>

namespace qv::runner {

// Read once at the first call.
unsigned UsableCpus();

// The parts, for tests: the CPUs of the affinity mask (0 when unknown) and a quota in CPUs read
// from a cgroup root (the process's own cgroup under it); nullopt when unlimited or unreadable.
unsigned AffinityCpus();
std::optional<double> CgroupQuotaCpus(const std::filesystem::path& cgroup_root, std::string_view proc_self_cgroup);
unsigned CombineCpus(unsigned affinity, std::optional<double> quota);

}  // namespace qv::runner
