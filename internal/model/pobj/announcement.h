#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// An announcement to every customer (UserGroupIds "-1") or to a comma list of user groups.
struct Announcement {
  int64_t ID = 0;
  std::string Title;
  int16_t Present = 0;
  int32_t Priority = 0;  // the column is int4; commands carry it as 64-bit
  int16_t Status = 0;
  std::string Content;
  std::string UserGroupIds;
  int64_t EffectFromAt = 0;
  int64_t EffectToAt = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;
  int64_t EffectAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(Announcement, (),
                      (ID, Title, Present, Priority, Status, Content, UserGroupIds, EffectFromAt, EffectToAt,
                       CreatedAt, UpdatedAt, DeletedAt, EffectAt))

// A read mark: the customer has read the announcement.
struct AnnouncementBullet {
  int64_t ID = 0;
  int64_t UserID = 0;
  int64_t AnnouncementID = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(AnnouncementBullet, (), (ID, UserID, AnnouncementID, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
