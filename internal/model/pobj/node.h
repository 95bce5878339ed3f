/*
 * Defines the row type of an edge node, including the memory and disk settings held for that node.
 */
#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// An edge node.
struct Node {
  int64_t ID = 0;
  int64_t RegionID = 0;
  std::string Name;
  std::string PublicIP;
  std::string PrivateIP;
  // Kept as a 16-bit integer, not bool, since the column is SmallInt and the record test demands
  // the matching type.
  int16_t IsAutoSync = 0;
  int16_t MemoryUsage = 0;
  std::string DiskPath;
  int16_t DiskRatio = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(Node, (),
                      (ID, RegionID, Name, PublicIP, PrivateIP, IsAutoSync, MemoryUsage, DiskPath, DiskRatio,
                       CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
