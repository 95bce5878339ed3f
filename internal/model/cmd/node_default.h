#pragma once
// Commands of the node defaults.
#include <cstdint>
#include <optional>
#include <string>

#include "common/snowflake/snowflake.h"

namespace qv::cmd {

struct NodeDefaultGetCmd {};

struct NodeDefaultUpdateCmd {
  snowflake::SFID ID = 0;
  std::optional<int64_t> MemoryUsage;
  std::optional<int64_t> DiskUsage;
  std::string DiskPath;

  // ErrorEmpty (a rate absent or the path empty), ErrorMemoryUsage, ErrorDiskUsage: rates 1..100.
  void Validate() const;
};

}  // namespace qv::cmd
