/*
 * Checks the site commands and throws the constant::Error value of the first rule that fails. Two
 * of the checks also write to their command: create strips the domain, and the site query adds a
 * missing filter. An id of 0 stands for not given, and some commands refuse -1 as well. The query
 * uses SiteSortColumn as its list of permitted sort keys, so a new key needs a change in that
 * function alone.
 */
#include "internal/model/cmd/site.h"

#include "internal/model/cmd/edge_text.h"
#include "internal/constant/errors.h"

namespace qv::cmd {

namespace {

void CheckBandwidthRenew(int64_t renew) {
  if (renew != 1 && renew != -1) throw constant::ErrorSiteBandwidthRenew;
}

}  // namespace

void SiteCreateCmd::Validate() {
  Domain = RemoveBlanks(Domain);
  if (Domain.empty()) throw constant::ErrorSiteNameEmpty;
  CheckRegistrableDomain(Domain);
  if (PlanID == 0) throw constant::ErrorSitePlanIDEmpty;
  if (PlanID == -1) throw constant::ErrorIDIllegal;
  // The range test relies on the plan types being the consecutive numbers 1 to 3.
  if (PlanType < kPlanFlow || PlanType > kPlanFree) throw constant::ErrorSitePlanType;
  // Flow and free plans stop here: their bandwidth fields are neither checked nor cleared.
  if (PlanType != kPlanBandwidth) return;
  if (BandwidthCap == 0) throw constant::ErrorSiteBandwidthCapEmpty;
  if (BandwidthCap < 0) throw constant::ErrorSiteBandwidthCap;
  if (BandwidthDay == 0) throw constant::ErrorSiteBandwidthDayEmpty;
  // The period must be a multiple of 30: 30 and 90 pass, while 45 leaves 15 and is refused.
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
  // The cap itself is allowed: with a cap of 100, a limit of 100 passes and 101 is refused.
  if (CustomBandwidthLimit != 0 && CustomBandwidthLimit > BandwidthCap) throw constant::ErrorSiteCustomBandwidthLimit;
}

void ClearSiteCacheCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  if (method != kClearByUrl && method != kClearAll) throw constant::ErrorClearCacheMethod;
  if (method == kClearByUrl && urls.empty()) throw constant::ErrorClearCacheUrlEmpty;
  // Comparing sizes finds white space without changing the URL: "/a b" has 4 bytes and shrinks to
  // 3. The loop also runs for a purge of everything, so URLs sent along with one are checked too.
  for (const auto& u : urls)
    if (RemoveBlanks(u).size() != u.size()) throw constant::ErrorClearCacheUrlInvalid;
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

// Returns one of three fixed names and not the caller's text. An empty result marks an unknown
// key, which QuerySiteCmd::Validate turns into ErrorSortIllegal.
std::string SiteSortColumn(std::string_view sort) {
  if (sort == "created_at") return "f_created_at";
  if (sort == "domain") return "f_domain";
  if (sort == "status") return "f_is_down";
  return {};
}

void QuerySiteCmd::Validate() {
  // The lines below dereference Filter, so it has to exist before them.
  if (!Filter) Filter.emplace();
  if (!Filter->sort.empty() && SiteSortColumn(Filter->sort).empty()) throw constant::ErrorSortIllegal;
  if (!Filter->order.empty() && Filter->order != "asc" && Filter->order != "desc") throw constant::ErrorOrderIllegal;
  if (Filter->limit > kMaxSiteQueryLimit || Filter->limit < 0) throw constant::ErrorLimitIllegal;
  if (Filter->offset < 0) throw constant::ErrorOffset;
  if (CertificateStatus < 0 || CertificateStatus > 5) throw constant::ErrorCertificateStatus;
}

}  // namespace qv::cmd
