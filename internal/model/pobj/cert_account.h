#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// An ACME account per authority brand and account e-mail (BID).
struct CertAccount {
  int64_t ID = 0;
  int64_t CreatedAt = 0;
  int32_t Brand = 0;
  std::string BID;
  std::string UserPrivateKey;
  std::string Registration;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(CertAccount, (), (ID, CreatedAt, Brand, BID, UserPrivateKey, Registration))

}  // namespace qv::pobj
