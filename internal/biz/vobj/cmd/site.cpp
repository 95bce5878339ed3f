/*
 * Checks site commands before they are acted on and reports the first broken rule by throwing the
 * matching error constant. Two of the checks also change their command: creation strips white
 * space from the domain, and the query fills in a missing filter. They must therefore run before
 * the values are read. The helpers at the top find white space in UTF-8 text, beyond the ASCII
 * blanks.
 */
#include "internal/biz/vobj/cmd/site.h"

#include "internal/constant/errors.h"
#include "pkg/domain/domain.h"

namespace qv::cmd {

namespace {

// Length of a well-formed UTF-8 sequence at s[i], else 0.
size_t SequenceLength(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0xE3 >> 4 is 0xE, so three bytes. A stray
  // continuation byte such as 0x80 fits no pattern and gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

bool IsSpaceAt(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  // Joins the payload bits into a code point: E3 80 80 becomes 0x3000, the ideographic space.
  // Four-byte sequences give 0, which matches no test below, as no listed space lies that high.
  uint32_t c = n == 1   ? b(0)
               : n == 2 ? ((b(0) & 0x1F) << 6) | (b(1) & 0x3F)
               : n == 3 ? ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)
                        : 0;
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Drops white space anywhere in the text, not just at the ends: "a b" becomes "ab".
std::string RemoveSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = SequenceLength(s, i);
    // A malformed byte is kept and stepped over alone, so the loop moves on and later checks still
    // see it.
    if (n == 0) {
      out += s[i++];
      continue;
    }
    if (!IsSpaceAt(s, i, n)) out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

void CheckBandwidthRenew(int64_t renew) {
  if (renew != 1 && renew != -1) throw constant::ErrorSiteBandwidthRenew;
}

}  // namespace

void SiteCreateCmd::Validate() {
  // Stripping comes before the empty test, so a name made only of blanks is reported as empty.
  Domain = RemoveSpace(Domain);
  if (Domain.empty()) throw constant::ErrorSiteNameEmpty;
  domain::ValidateDomain(Domain);
  if (PlanID == 0) throw constant::ErrorSitePlanIDEmpty;
  if (PlanID == -1) throw constant::ErrorIDIllegal;
  if (PlanType < kPlanFlow || PlanType > kPlanFree) throw constant::ErrorSitePlanType;
  // Other plan types end here, leaving their bandwidth fields unchecked.
  if (PlanType != kPlanBandwidth) return;
  if (BandwidthCap == 0) throw constant::ErrorSiteBandwidthCapEmpty;
  if (BandwidthCap < 0) throw constant::ErrorSiteBandwidthCap;
  if (BandwidthDay == 0) throw constant::ErrorSiteBandwidthDayEmpty;
  // Whole blocks of 30 only: 60 passes, 45 leaves 15 and throws. Zero was caught above with its
  // own error, since 0 % 30 would pass.
  if (BandwidthDay < 0 || BandwidthDay % 30 != 0) throw constant::ErrorSiteBandwidthDay;
  CheckBandwidthRenew(IsRenewBandwidth);
}

void ChangeSitePlanCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (PlanID == 0) throw constant::ErrorSitePlanIDEmpty;
  if (PlanType < kPlanFlow || PlanType > kPlanFree) throw constant::ErrorSitePlanType;
  if (PlanType != kPlanBandwidth) return;
  if (BandwidthCap <= 0) throw constant::ErrorSiteBandwidthCap;
  if (BandwidthDay <= 0) throw constant::ErrorSiteBandwidthDay;
  CheckBandwidthRenew(IsRenewBandwidth);
  // A custom limit of 0 skips the comparison. With a cap of 100, a limit of 100 passes and 101
  // throws.
  if (CustomBandwidthLimit != 0 && CustomBandwidthLimit > BandwidthCap) throw constant::ErrorSiteCustomBandwidthLimit;
}

void ClearSiteCacheCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  if (method != kClearByUrl && method != kClearAll) throw constant::ErrorClearCacheMethod;
  if (method == kClearByUrl && urls.empty()) throw constant::ErrorClearCacheUrlEmpty;
  // RemoveSpace serves as a detector here: a shorter result means the URL held white space. The
  // URL is refused, not repaired, and this runs for both methods.
  for (const auto& u : urls)
    if (RemoveSpace(u).size() != u.size()) throw constant::ErrorClearCacheUrlInvalid;
}

void DeleteSiteCmd::Validate() const {
  if (id == 0) throw constant::ErrorParamIllegal;
  if (id == -1) throw constant::ErrorIDIllegal;
}

void CheckNSCmd::Validate() const {
  if (ID == 0) throw constant::ErrorParamIllegal;
  if (ID == -1) throw constant::ErrorIDIllegal;
}

void GetNameBySiteIDCmd::Validate() const {
  if (SiteID == 0) throw constant::ErrorParamIllegal;
}

void GetSiteByIDCmd::Validate() const {
  if (ID == 0) throw constant::ErrorIDIllegal;
  if (Secret.empty()) throw constant::ErrorSecretEmpty;
}

void SyncSiteConfigCmd::Validate() const {
  if (ID == 0) throw constant::ErrorIDIllegal;
  if (Secret.empty()) throw constant::ErrorSecretEmpty;
}

void GetSiteByDomainCmd::Validate() const {
  if (Domain.empty()) throw constant::ErrorDomainEmpty;
  if (Secret.empty()) throw constant::ErrorSecretEmpty;
}

void NoticeNodePlanChangedCmd::Validate() const {
  if (SiteID == 0 || LimitFileSize < 0 || LimitCacheTTL < 0 || LimitBandwidth < 0) throw constant::ErrorParamIllegal;
}

// Translates a public sort name into a column name. Names off the list give an empty string, which
// QuerySiteCmd::Validate treats as illegal, so a new sort key has to be added here first.
std::string SiteSortColumn(std::string_view sort) {
  if (sort == "created_at") return "f_created_at";
  if (sort == "domain") return "f_domain";
  if (sort == "status") return "f_is_down";
  return {};
}

void QuerySiteCmd::Validate() {
  // Has to come first, because each filter check below dereferences the optional.
  if (!Filter) Filter.emplace();
  // An empty sort is allowed, so it is tested before the lookup, which also answers it with an
  // empty string.
  if (!Filter->sort.empty() && SiteSortColumn(Filter->sort).empty()) throw constant::ErrorSortIllegal;
  if (!Filter->order.empty() && Filter->order != "asc" && Filter->order != "desc") throw constant::ErrorOrderIllegal;
  if (Filter->limit > kMaxSiteQueryLimit || Filter->limit < 0) throw constant::ErrorLimitIllegal;
  if (Filter->offset < 0) throw constant::ErrorOffset;
  if (CertificateStatus < 0 || CertificateStatus > 5) throw constant::ErrorCertificateStatus;
}

}  // namespace qv::cmd
