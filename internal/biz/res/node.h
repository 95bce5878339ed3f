#pragma once
// Results of the node use case.
#include <cstdint>
#include <string>

#include "common/snowflake/snowflake.h"

namespace qv::res {

struct RegionInfoRes {
  snowflake::SFID id = 0;
  std::string name;
};

// One node of the node list, with its last report and online state.
struct NodeListRes {
  snowflake::SFID id = 0;
  std::string name;
  std::string public_ip;
  std::string private_ip;
  RegionInfoRes region;
  int16_t is_online = 0;
  int16_t sync_method = 0;
  int64_t up_speed = 0;
  int64_t down_speed = 0;
  int64_t cpu_usage = 0;
  int64_t mem_usage = 0;
  int64_t disk_usage = 0;
  std::string version;
  std::string ip_resource_version;
  std::string cdn_go_version;
  int64_t expect_report_count = 0;
  int64_t report_failed_count = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

struct GetNodeRes {
  snowflake::SFID id = 0;
  std::string name;
  std::string public_ip;
  std::string private_ip;
  snowflake::SFID region_id = 0;
  int16_t sync_method = 0;
  int16_t is_start = 0;
  int64_t disk_usage = 0;
  int64_t mem_usage = 0;
  std::string disk_path;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

}  // namespace qv::res
