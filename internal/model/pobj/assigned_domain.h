#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A platform apex domain from which site CNAMEs are drawn.
struct AssignedDomain {
  int64_t ID = 0;
  std::string Domain;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(AssignedDomain, (), (ID, Domain, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
