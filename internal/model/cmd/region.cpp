/*
 * Checks the commands that create, update, read, delete and list regions, and reports the first
 * broken rule by throwing its constant::Error value. Create and update also strip the name and
 * domain in place, so their fields hold the cleaned text only after Validate has run. Create
 * demands a name and a domain, while update takes an empty name or domain and a zero timeout as
 * not given.
 */
#include "internal/model/cmd/region.h"

#include <limits>

#include "internal/model/cmd/edge_text.h"
#include "internal/model/cmd/user_group.h"
#include "internal/constant/errors.h"

namespace qv::cmd {

namespace {

// The length is tested first, so a domain of 62 bytes is refused as too long before
// CheckApexDomain sees it.
void CheckRegionDomain(const std::string& domain) {
  if (domain.size() > kRegionDomainMaxBytes) throw constant::ErrorRegionDomainTooLong;
  CheckApexDomain(domain);
}

void CheckIsDefault(int16_t v) {
  if (v != kRegionDefault && v != kRegionNotDefault) throw constant::ErrorIsDefault;
}

void CheckRegionID(snowflake::SFID id) {
  if (id == 0) throw constant::ErrorIDRequired;
  if (!IsSnowflakeText(id)) throw constant::ErrorIDIllegal;
}

}  // namespace

void CreateRegionCmd::Validate() {
  RegionName = RemoveBlanks(RegionName);
  if (RegionName.empty()) throw constant::ErrorRegionNameRequired;
  if (CharCount(RegionName) > kRegionNameMaxLength) throw constant::ErrorNameTooLong;
  RegionDomain = RemoveBlanks(RegionDomain);
  if (RegionDomain.empty()) throw constant::ErrorRegionDomainRequired;
  CheckRegionDomain(RegionDomain);
  if (RegionTimeout < 0) throw constant::ErrorRegionTimeoutInvalid;
  CheckIsDefault(IsDefaultRegion);
}

void UpdateRegionCmd::Validate() {
  CheckRegionID(ID);
  RegionName = RemoveBlanks(RegionName);
  if (!RegionName.empty() && CharCount(RegionName) > kRegionNameMaxLength) throw constant::ErrorNameTooLong;
  RegionDomain = RemoveBlanks(RegionDomain);
  if (!RegionDomain.empty()) CheckRegionDomain(RegionDomain);
  // The column is 32-bit: a larger value is refused rather than narrowed.
  if (RegionTimeout < 0 || RegionTimeout > std::numeric_limits<int32_t>::max())
    throw constant::ErrorRegionTimeoutInvalid;
  // Runs after the stripping, so a name made of blanks counts as not given. The default flag does
  // not count as a change here.
  if (RegionName.empty() && RegionDomain.empty() && RegionTimeout == 0) throw constant::ErrorEmpty;
  CheckIsDefault(IsDefaultRegion);
}

void GetRegionCmd::Validate() const { CheckRegionID(ID); }
void DeleteRegionCmd::Validate() const { CheckRegionID(ID); }

void QueryRegionCmd::Validate() const {
  const auto& f = PageFilter;
  if (!f.sort.empty() && f.sort != "created_at" && f.sort != "name" && f.sort != "domain")
    throw constant::ErrorSortIllegal;
  if (!f.order.empty() && f.order != "asc" && f.order != "desc") throw constant::ErrorOrderIllegal;
  if (f.limit > paging::kMaxPageLimit) throw constant::ErrorLimitIllegal;
}

}  // namespace qv::cmd
