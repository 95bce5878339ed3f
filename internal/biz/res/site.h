#pragma once
// Results of the site use case.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/biz/res/site_plan.h"

namespace qv::res {

struct SiteNameServer {
  int64_t NSStatus = -1;
  std::vector<std::string> NSRecord;         // empty: none known
  std::vector<std::string> ReplaceNSRecord;  // the platform's name servers
};

struct SiteListUser {
  snowflake::SFID ID = 0;
  std::string Name;
  std::string UserGroupName;
};

struct SiteListRegion {
  snowflake::SFID ID = 0;
  std::string Name;
};

struct SiteList {
  snowflake::SFID ID = 0;
  std::string Domain;
  SiteListUser User;      // empty on the customer path
  SiteListRegion Region;  // empty on the customer path
  std::optional<SitePlanBindInfoWithPlan> Plan;  // absent on the customer path
  SiteNameServer NameServer;
  int64_t CertStatus = 0;
  int8_t IsDown = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  snowflake::SFID RegionID = 0;
};

struct SiteQueryRes {
  std::vector<SiteList> List;
  int64_t Total = 0;
};

struct CheckNSRes {
  snowflake::SFID ID = 0;
  SiteNameServer NameServer;
};

struct GetSiteByDomainRes {
  snowflake::SFID ID = 0;
  snowflake::SFID UserID = 0;
  snowflake::SFID RegionID = 0;
};

struct GetSiteByIDRes {
  snowflake::SFID ID = 0;
  snowflake::SFID UserID = 0;
  snowflake::SFID RegionID = 0;
  std::string Domain;
};

}  // namespace qv::res
