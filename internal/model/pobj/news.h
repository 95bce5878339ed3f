#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A notice to a customer; unread while UpdatedAt equals CreatedAt.
struct News {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string Content;
  int16_t Type = 0;
  // Position of a low-balance warning in its series (the "SendEmailNum" of the notice rules).
  int16_t SendEmail = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;
  int64_t SortAt = 0;  // insert time in milliseconds

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(News, (),
                      (ID, UserID, Content, Type, SendEmail, CreatedAt, UpdatedAt, DeletedAt, SortAt))

}  // namespace qv::pobj
