#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A counting window of the certificate rate limiter: X operations of kind Ty for key BID.
struct CertOperationIncr {
  int64_t ID = 0;
  int32_t Brand = 0;
  std::string Ty;
  std::string BID;
  int64_t X = 0;
  int64_t CreatedAt = 0;  // start of the window
  bool IsValid = false;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(CertOperationIncr, (), (ID, Brand, Ty, BID, X, CreatedAt, IsValid))

}  // namespace qv::pobj
