#pragma once
// Commands of the announcement and read-mark stores, with their checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"

namespace qv::cmd {

inline constexpr std::string_view kEveryGroup = "-1";
inline constexpr size_t kAnnouncementTitleMax = 30;
inline constexpr int16_t kAnnouncementShown = 1;
inline constexpr int16_t kAnnouncementWithheld = 2;
// Only this presentation form enters the unread list.
inline constexpr int16_t kAnnouncementPresentBullet = 1;

struct AnnouncementAddCmd {
  std::string Title;
  std::string Content;
  int64_t Priority = 0;
  int16_t Present = 0;
  int16_t Status = 0;
  std::string UserGroupIds;
  int64_t EffectFromAt = 0;
  int64_t EffectToAt = 0;

  // Trims the title; required fields, lengths, the effect window, status (0 becomes 1) and form.
  void Valid();
};

struct AnnouncementUpdateCmd {
  snowflake::SFID ID = 0;
  std::string Content;
  int64_t Priority = 0;
  int32_t Status = 0;
  std::string UserGroupIds;
  // Set only by the user-group deletion: the list written as it is, even empty.
  std::optional<std::string> UserGroupId;
  int64_t EffectFromAt = 0;
  int64_t EffectToAt = 0;

  void Valid() const;
};

struct AnnouncementDeleteCmd {
  snowflake::SFID ID = 0;

  void Valid() const;
};

struct AnnouncementGetCmd {
  snowflake::SFID ID = 0;
  std::string Title;

  void Valid() const;
};

struct AnnouncementQueryCmd {
  paging::QueryBase Query;
  snowflake::SFID UserGroupID = 0;
  int64_t EffectFromAt = 0;
  int64_t EffectToAt = 0;
  int16_t Status = 0;
  snowflake::SFID BulletUserID = 0;
  std::vector<snowflake::SFID> IDNotIn;
  snowflake::SFID UserID = 0;
  int16_t Present = 0;
  int64_t CreatedFrom = 0;
  int64_t CreatedTo = 0;
  std::string Keyword;
  int64_t UpdatedFrom = 0;
  int64_t UpdatedTo = 0;

  // Paging defaults and order word; "to" below "from" is ErrorTimeIllegal.
  void Valid();
};

struct AnnouncementBulletCmd {
  snowflake::SFID UserID = 0;
  snowflake::SFID AnnouncementID = 0;

  void Valid() const;
  void ValidAnd() const { Valid(); }
};

// A priority kept in the 32-bit column: non-zero values beyond it are refused.
void CheckAnnouncementPriority(int64_t priority);

}  // namespace qv::cmd
