#pragma once
// Commands of the help-article store, with their checks.
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"

namespace qv::cmd {

inline constexpr size_t kHelpTitleMax = 30;
inline constexpr size_t kHelpLabelMax = 30;
inline constexpr size_t kHelpContentMax = 500;

struct HelpAddCmd {
  std::string Title;
  std::string Content;
  std::string Label;
  int32_t Priority = 0;

  // Trims the title; required fields, lengths and the priority range.
  void Valid();
};

struct HelpUpdateCmd {
  snowflake::SFID ID = 0;
  std::string Title;
  std::string Content;
  std::string Label;
  int32_t Priority = 0;

  // Trims the title; the given values' lengths and range.
  void Valid();
};

struct HelpDeleteCmd {
  std::vector<snowflake::SFID> IDs;

  void Valid() const;
};

struct HelpGetCmd {
  snowflake::SFID ID = 0;
  snowflake::SFID ExcludeID = 0;
  std::string Title;
  std::string Label;

  void Valid() const;
};

struct HelpQueryCmd {
  paging::QueryBase Query;
  std::string Title;
  std::string Label;
  std::vector<std::string> Select;
  std::string Keyword;

  // Paging defaults, the order word and the selection ("label" only).
  void Valid();
};

}  // namespace qv::cmd
