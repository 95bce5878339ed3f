#pragma once
// Commands of the user-group store and aggregate, with their checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"

namespace qv::cmd {

// Default flag of a group.
inline constexpr int16_t kUserGroupDefault = 1;
inline constexpr int16_t kUserGroupOrdinary = 2;

inline constexpr size_t kUserGroupNameMax = 30;
inline constexpr size_t kUserGroupDescribeMax = 50;

// Leading and trailing white space removed (ASCII and the Unicode spaces, U+3000 included).
std::string TrimUnicodeSpace(std::string_view text);
// Unicode code points of UTF-8 text; each byte of an invalid sequence counts as one.
size_t CharCount(std::string_view text);

struct UserGroupAddCmd {
  std::string Name;
  std::string Description;
  int32_t IsDefault = 0;

  // Trims the name; IsDefault 0 becomes 2.
  void Valid();
};

struct UserGroupUpdateCmd {
  snowflake::SFID ID = 0;
  int16_t Default = 0;  // selects the rows by their flag when ID is 0
  std::string Name;     // empty: unchanged
  std::optional<std::string> Describe;
  int32_t IsDefault = 0;  // 0 unchanged, 1 default, 2 ordinary
  std::optional<int64_t> UserNum;

  // Trims the name.
  void Valid();
};

struct UserGroupQueryCmd {
  std::vector<snowflake::SFID> IDs;
  paging::QueryBase Query;

  void Valid();
};

struct UserGroupGetCmd {
  snowflake::SFID ID = 0;
  std::string Name;
  int16_t Default = 0;

  void Valid() const;
};

struct UserGroupDeleteCmd {
  snowflake::SFID ID = 0;

  void Valid() const;
};

}  // namespace qv::cmd
