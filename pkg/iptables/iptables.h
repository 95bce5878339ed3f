#pragma once
// Locates the iptables tool and reads its version at start.
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::iptables {

struct IPTables {
  std::string path;
  int v1 = 0, v2 = 0, v3 = 0;
  std::string mode;  // "legacy" when the tool does not say
};

struct Version {
  int v1 = 0, v2 = 0, v3 = 0;
  std::string mode;
};

// Parses `iptables --version` output. Throws std::runtime_error with
// "no iptables version found in string: %s" or "failed to extract iptables version from [%s]: %v".
Version ParseVersion(std::string_view output);

// Looks "iptables" up on PATH, runs it with "--version" and parses the output. Throws
// std::runtime_error: the lookup's error, "could not get iptables version: %v", or ParseVersion's.
IPTables New();

// The process-wide handle (set once at start when the white-list switch is on).
void SetDefault(IPTables handle);
const IPTables* Default();

}  // namespace qv::iptables
