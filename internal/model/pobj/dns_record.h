#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A platform record chaining a customer's name to the edge nodes; Type holds the type's name ("A").
struct DNSRecordLink {
  int64_t ID = 0;
  std::string Type;
  std::string Name;
  std::string Domain;
  std::string Content;
  int16_t TTL = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(DNSRecordLink, (),
                      (ID, Type, Name, Domain, Content, TTL, CreatedAt, UpdatedAt, DeletedAt))

// A zone record of a customer's site.
struct DNSRecordOrigin {
  int64_t ID = 0;
  int64_t SiteID = 0;
  std::string Type;
  std::string Name;
  std::string Content;
  int32_t TTL = 0;
  int16_t IsProxy = 0;
  int32_t Priority = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(DNSRecordOrigin, (),
                      (ID, SiteID, Type, Name, Content, TTL, IsProxy, Priority, CreatedAt, UpdatedAt,
                       DeletedAt))

}  // namespace qv::pobj
