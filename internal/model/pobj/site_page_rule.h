#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A page rule of a site: a URL pattern and a JSON array of setting items.
struct SitePageRule {
  int64_t ID = 0;
  int64_t SiteID = 0;
  int16_t Status = 1;
  int64_t Priority = 1;
  std::string URL;
  std::string Rule;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(SitePageRule, (),
                      (ID, SiteID, Status, Priority, URL, Rule, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
