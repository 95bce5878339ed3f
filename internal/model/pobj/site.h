/*
 * Carries one t_site row in memory. A fresh record starts with the same values the table would
 * supply: online, version 0 and empty settings documents.
 */
#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A customer's site; the settings columns hold one JSON document each.
struct Site {
  int64_t ID = 0;
  int64_t UserID = 0;
  int64_t RegionID = 0;
  int64_t AssignedDomainID = 0;
  std::string AssignedDomainCname;
  std::string Domain;
  std::string ProtocolPort = "{}";
  std::string Waf = "{}";
  std::string AntiStealingLink = "{}";
  std::string SpeedOptimization = "{}";
  std::string Cache = "{}";
  std::string ManagedRule = "{}";
  std::string CustomPage = "{}";
  std::string NetworkConfig = "{}";
  std::string SecuritySetting = "{}";
  std::string SslConfig = "{}";
  int64_t Version = 0;
  // 1 is suspended and 2 is serving, so this can't be tested as a boolean, and 0 is neither state.
  int16_t IsDown = 2;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
// A new field must be listed here as well, or code that walks the described members won't see it.
BOOST_DESCRIBE_STRUCT(Site, (),
                      (ID, UserID, RegionID, AssignedDomainID, AssignedDomainCname, Domain, ProtocolPort, Waf,
                       AntiStealingLink, SpeedOptimization, Cache, ManagedRule, CustomPage, NetworkConfig,
                       SecuritySetting, SslConfig, Version, IsDown, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
