/*
 * Carries one t_site_cert row; type, source and status start at 1, as the column defaults do.
 */
#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// An edge (CertType 1) or origin (2) certificate of a site.
struct SiteCert {
  int64_t ID = 0;
  int64_t SiteID = 0;
  int16_t CertType = 1;
  int16_t Source = 1;
  int16_t Status = 1;
  std::string Domain;
  std::string Certificate;
  std::string PrivateKey;
  std::string Brand;
  // The column accepts NULL but this field can't represent it; an untouched record holds 0, so 0
  // should not be read as a real expiry.
  int64_t ExpireAt = 0;
  int32_t ValidDay = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(SiteCert, (),
                      (ID, SiteID, CertType, Source, Status, Domain, Certificate, PrivateKey, Brand, ExpireAt,
                       ValidDay, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
