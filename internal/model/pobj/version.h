/*
 * Carries one t_version row; a fresh record is not the newest.
 */
#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A node software package; exactly one has Newest = 1.
struct Version {
  int64_t ID = 0;
  // A member may share its struct's name only while the struct declares no constructor, so adding
  // one to Version would stop this from compiling.
  std::string Version;
  std::string NodeVersion;
  std::string FileDir;
  std::string FileName;
  int64_t FileSize = 0;
  int16_t Newest = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(Version, (),
                      (ID, Version, NodeVersion, FileDir, FileName, FileSize, Newest, CreatedAt, UpdatedAt,
                       DeletedAt))

}  // namespace qv::pobj
