/*
 * Derives a region's label from its CNAME on each call; nothing is cached, and a failed split
 * throws.
 */
#include "internal/model/entity/region.h"

#include "internal/constant/errors.h"
#include "pkg/domain/domain.h"

namespace qv::entity {

std::string Region::GetRegionTRD() const {
  auto trd = domain::GetTRD(Cname);
  if (!trd) throw constant::ErrorRegionCnameHandle;
  return std::move(*trd);
}

}  // namespace qv::entity
