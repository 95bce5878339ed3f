#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::data {

// One note of the send journal (data::Outbox): a node message or DNS notice that a change sends
// and that is finished or repaired from here. The journal is data's own table.
struct SendOutbox {
  int64_t ID = 0;
  int32_t Kind = 0;
  int64_t SiteID = 0;
  int64_t RegionID = 0;  // the site's region when the note was written
  std::string Body;      // the notice of a DNS notice note
  int64_t CreatedAt = 0;
  int64_t Version = 0;   // a site note: the version its message carries once it is about to leave

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(SendOutbox, (), (ID, Kind, SiteID, RegionID, Body, CreatedAt, Version))

}  // namespace qv::data
