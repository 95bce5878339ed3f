#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A named group of edge nodes with its region domain and CNAME.
struct Region {
  int64_t ID = 0;
  std::string Name;
  std::string Domain;
  std::string Cname;
  int32_t Timeout = 0;
  int16_t IsDefault = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(Region, (),
                      (ID, Name, Domain, Cname, Timeout, IsDefault, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
