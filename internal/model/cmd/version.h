#pragma once
// Commands of the package store, with their checks.
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/fileop/fileop.h"
#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"

namespace qv::cmd {

inline constexpr int16_t kVersionNewest = 1;
inline constexpr int16_t kVersionNotNewest = 2;
inline constexpr size_t kVersionMax = 30;

struct VersionAddCmd {
  snowflake::SFID ID = 0;
  std::string Version;
  std::string NodeVersion;
  std::string FileDir;
  std::string FileName;
  int64_t FileSize = 0;
  int16_t Newest = 0;
  fileop::UploadContent File;  // the uploaded bytes

  // Trims version, directory and name; ErrorEmpty for an empty one (or no id, or no tag); at most
  // 30 characters of version; Newest becomes 1.
  void Valid();
};

struct VersionUpdateCmd {
  snowflake::SFID ID = 0;
  std::string Version;          // empty: unchanged
  int16_t Newest = 0;           // 0 unchanged
  int16_t NewestCondition = 0;  // not 0: every row with this mark instead of ID

  void Valid() const;
};

struct VersionGetCmd {
  snowflake::SFID ID = 0;
  int16_t Newest = 0;
  std::string Version;
  snowflake::SFID ExcludeID = 0;

  void Valid() const;
};

struct VersionDeleteCmd {
  snowflake::SFID ID = 0;

  void Valid() const;
};

struct VersionQueryCmd {
  paging::QueryBase Query;

  // Order "asc"/"desc" (default desc); sort one column of t_version (default created_at).
  void Valid();
};

}  // namespace qv::cmd
