#pragma once
// Requests of the site routes as the site use case takes them: the commands themselves, whose
// checks are the requests' checks.
#include "internal/model/cmd/site.h"
#include "internal/model/cmd/site_settings.h"

namespace qv::req {

using SiteCreateReq = cmd::SiteCreateCmd;
using SiteQueryReq = cmd::QuerySiteCmd;
using DeleteSiteReq = cmd::DeleteSiteCmd;
using CheckNSReq = cmd::CheckNSCmd;
using ChangeSitePlanReq = cmd::ChangeSitePlanCmd;
using ClearSiteCacheReq = cmd::ClearSiteCacheCmd;
using GetSiteByIDReq = cmd::GetSiteByIDCmd;
using GetSiteByDomainReq = cmd::GetSiteByDomainCmd;
using SyncSiteConfigReq = cmd::SyncSiteConfigCmd;

using UpdateCacheConfigReq = cmd::UpdateCacheConfigCmd;
using UpdateSpeedOptimizeReq = cmd::UpdateSpeedOptimizeCmd;
using UpdateErrorPageReq = cmd::UpdateErrorPageCmd;
using UpdateNetworkConfigReq = cmd::UpdateNetworkConfigCmd;
using UpdateAntiStealingLinkReq = cmd::UpdateAntiStealingLinkCmd;
using UpdateSecuritySettingReq = cmd::UpdateSecuritySettingCmd;
using UpdateProtocolPortReq = cmd::UpdateProtocolPortCmd;
using UpdateSslConfigReq = cmd::UpdateSslConfigCmd;
using UpdateManagedRuleReq = cmd::UpdateManagedRuleCmd;

// Reads: ErrorSiteIDEmpty for id 0, but the TLS read, which answers ErrorIDIllegal.
using GetCacheConfigReq = cmd::GetCacheConfigCmd;
using GetSpeedOptimizeReq = cmd::GetSpeedOptimizeCmd;
using GetErrorPageReq = cmd::GetErrorPageCmd;
using GetNetworkConfigReq = cmd::GetNetworkConfigCmd;
using GetAntiStealingLinkReq = cmd::GetAntiStealingLinkCmd;
using GetSecuritySettingReq = cmd::GetSecuritySettingCmd;
using GetProtocolPortReq = cmd::GetProtocolPortCmd;
using GetManagedRuleReq = cmd::GetManagedRuleCmd;
using GetSslConfigReq = cmd::GetSslConfigCmd;

}  // namespace qv::req
