#pragma once
// Commands of the site domain besides the settings groups (site_settings.h), with their checks.
// The four that are also node instructions carry their JSON member names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"
#include "internal/model/cmd/site_settings.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::cmd {

// Plan types.
inline constexpr int64_t kPlanFlow = 1;
inline constexpr int64_t kPlanBandwidth = 2;
inline constexpr int64_t kPlanFree = 3;

// Site states (f_is_down).
inline constexpr int16_t kSiteSuspended = 1;
inline constexpr int16_t kSiteOnline = 2;

// Purge methods.
inline constexpr int64_t kClearByUrl = 1;
inline constexpr int64_t kClearAll = 2;

inline constexpr int64_t kMaxSiteQueryLimit = 500;

struct SiteCreateCmd {
  std::string Domain;
  snowflake::SFID PlanID = 0;
  int64_t PlanType = 0;
  int64_t BandwidthCap = 0;
  int64_t BandwidthDay = 0;
  int64_t IsRenewBandwidth = 0;  // 1 or -1
  std::string AssignedDomainCname;
  snowflake::SFID AssignedDomainID = 0;
  snowflake::SFID UserID = 0;
  snowflake::SFID RegionID = 0;
  std::string RegionCname;

  // Removes every white-space character from the domain first.
  void Validate();
};

struct ChangeSitePlanCmd {
  snowflake::SFID ID = 0;
  snowflake::SFID PlanID = 0;
  snowflake::SFID RegionID = 0;
  int64_t PlanType = 0;
  int64_t BandwidthCap = 0;
  int64_t BandwidthDay = 0;
  int64_t IsRenewBandwidth = 0;
  int64_t EnableCustomBandwidthLimit = 0;
  int64_t CustomBandwidthLimit = 0;

  void Validate() const;
};

// A cache purge; also the data of "CleanCacheForSite".
struct ClearSiteCacheCmd {
  jsonx::Id id;
  int64_t method = 0;
  jsonx::List<std::string> urls;  // null when none

  void Validate() const;
};
BOOST_DESCRIBE_STRUCT(ClearSiteCacheCmd, (), (id, method, urls))

// A deletion; also the data of "RemoveSite".
struct DeleteSiteCmd {
  jsonx::Id id;
  // ErrorParamIllegal for 0, ErrorIDIllegal for -1.
  void Validate() const;
};
BOOST_DESCRIBE_STRUCT(DeleteSiteCmd, (), (id))

// Data of "Recover" and "Suspend".
struct RecoverSiteCmd {
  jsonx::Id id;
};
BOOST_DESCRIBE_STRUCT(RecoverSiteCmd, (), (id))
struct SuspendedSiteCmd {
  jsonx::Id id;
};
BOOST_DESCRIBE_STRUCT(SuspendedSiteCmd, (), (id))

struct CheckNSCmd {
  snowflake::SFID ID = 0;
  void Validate() const;
};

struct GetNameBySiteIDCmd {
  snowflake::SFID SiteID = 0;
  void Validate() const;
};

// Node-facing requests, answered only with the configured node secret.
struct GetSiteByIDCmd {
  snowflake::SFID ID = 0;
  std::string Secret;
  void Validate() const;
};
struct SyncSiteConfigCmd {
  snowflake::SFID ID = 0;
  std::string Secret;
  void Validate() const;
};
struct GetSiteByDomainCmd {
  std::string Domain;
  std::string Secret;
  void Validate() const;
};

// The plan limits of one site as its nodes receive them.
struct NoticeNodePlanChangedCmd {
  snowflake::SFID SiteID = 0;
  int64_t LimitFileSize = 0;  // bytes
  int64_t LimitCacheTTL = 0;
  int64_t LimitBandwidth = 0;  // kbps
  void Validate() const;
};

struct QuerySiteCmd {
  std::optional<paging::PageFilter> Filter;  // absent counts as empty
  snowflake::SFID UserGroupID = 0;
  snowflake::SFID UserID = 0;
  std::vector<snowflake::SFID> UserIDs;
  int16_t CertificateStatus = 0;
  std::vector<snowflake::SFID> IDs;
  std::vector<std::string> Select;  // column names ("f_id"); empty: all

  // Creates an absent filter. Sort keys: "created_at", "domain", "status" (the state column);
  // "ns_status" names no column and is refused like any other key.
  void Validate();

  int32_t GetOffset() const { return Filter ? Filter->offset : 0; }
  int32_t GetLimit() const { return Filter ? Filter->limit : 0; }
  std::string GetSort() const { return Filter ? Filter->sort : std::string(); }
  std::string GetOrder() const { return Filter ? Filter->order : std::string(); }
  int64_t GetCreatedFrom() const { return Filter ? Filter->created_from : 0; }
  int64_t GetCreatedTo() const { return Filter ? Filter->created_to : 0; }
  std::string GetKeyword() const { return Filter ? Filter->keyword : std::string(); }
  int64_t GetUpdatedFrom() const { return Filter ? Filter->updated_from : 0; }
  int64_t GetUpdatedTo() const { return Filter ? Filter->updated_to : 0; }
};

// The column a site list is ordered by for a sort key that Validate accepted; empty for none.
std::string SiteSortColumn(std::string_view sort);

}  // namespace qv::cmd
