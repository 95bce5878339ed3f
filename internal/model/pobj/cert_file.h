#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// One issued certificate with its key; rows are never updated.
struct CertFile {
  int64_t ID = 0;
  std::string Certificate;
  std::string PrivateKey;
  int32_t Brand = 0;
  int64_t CreatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(CertFile, (), (ID, Certificate, PrivateKey, Brand, CreatedAt, DeletedAt))

}  // namespace qv::pobj
