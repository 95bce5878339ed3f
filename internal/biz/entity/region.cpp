/*
 * Derives a region's TRD from its Cname, reporting an Error from that step as
 * ErrorRegionCnameHandle.
 */
#include "internal/biz/entity/region.h"

#include "api/common/errors/errors.h"
#include "internal/constant/errors.h"
#include "pkg/domain/domain.h"

namespace qv::entity {

std::string Region::GetRegionTRD() const {
  try {
    return domain::GetTRD(Cname);
  } catch (const Error&) {
    throw constant::ErrorRegionCnameHandle;
  }
}

}  // namespace qv::entity
