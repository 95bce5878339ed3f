/*
 * Defines the row type of a help article and describes its members to Boost.Describe in column
 * order.
 */
#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A help article of the customer console.
struct Help {
  int64_t ID = 0;
  std::string Title;
  // Stays int32_t because the column is Int.
  int32_t Priority = 0;
  std::string Label;
  std::string Content;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(Help, (), (ID, Title, Priority, Label, Content, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
