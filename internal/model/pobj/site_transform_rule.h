#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A transform rule of a site: a match expression and one rewrite of RuleType.
struct SiteTransFormRule {
  int64_t ID = 0;
  int64_t SiteID = 0;
  std::string Name;
  int16_t Status = 1;
  int64_t Priority = 1;
  std::string MatchURL;
  std::string Rule;
  int16_t RuleType = 1;
  std::string MatchList;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(SiteTransFormRule, (),
                      (ID, SiteID, Name, Status, Priority, MatchURL, Rule, RuleType, MatchList, CreatedAt,
                       UpdatedAt, DeletedAt))

}  // namespace qv::pobj
