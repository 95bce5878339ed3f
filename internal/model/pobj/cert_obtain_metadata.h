#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// Issuing and certificate state of one certificate domain.
struct CertObtainMetadata {
  int64_t ID = 0;
  std::string Domain;
  int32_t Brand = 0;
  int32_t Algorithm = 0;
  bool AutoObtain = false;
  int32_t CertState = 0;
  int32_t ObtainState = 0;
  int64_t ObtainAt = 0;  // time of the last successful issue or renewal
  int64_t ExpiresAt = 0;
  int64_t CertFileID = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(CertObtainMetadata, (),
                      (ID, Domain, Brand, Algorithm, AutoObtain, CertState, ObtainState, ObtainAt, ExpiresAt,
                       CertFileID, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
