#pragma once
// Commands of the DNS records (zone records of the sites, the platform's link records) with their
// checks. The zone-record checks also clean the command in place (trim, lower-case, trailing dots
// cut), so that what is stored is the cleaned form; they throw PlainError with the message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"
#include "pkg/dns/dns.h"

namespace qv::cmd {

using snowflake::SFID;

// A full host name split in two: Name + "." + Domain.
struct DomainName {
  std::string Name;
  std::string Domain;

  std::string Full() const { return Name + "." + Domain; }
};

// ---- zone records

// The name rule of a zone record: one label, "@" or "*".
void checkName(std::string_view name);
// The content rule of a zone record by its type; cleans the content (trim, and for host names
// trailing dots cut and lower case).
void validateTypeValue(dns::Type type, std::string& content);
void parseIPv4(dns::Type type, std::string& content);
void parseIPv6(dns::Type type, std::string& content);
void parseDNSName(dns::Type type, std::string& content);
void parseTXT(dns::Type type, const std::string& content);
void parseCAA(dns::Type type, const std::string& content);

struct DNSRecordOriginFields {
  dns::Type Type = dns::Type::UNKNOWN;
  std::string Name;
  std::string Content;
  int32_t TTL = 0;
  dns::ProxyStatus Proxy = dns::ProxyStatus::IGNORE;

  void Validate();
};

struct DNSRecordOriginAddCmd : DNSRecordOriginFields {
  SFID SiteID = 0;

  void Validate();
};

struct DNSRecordOriginUpdateCmd {
  SFID ID = 0;
  DNSRecordOriginFields Data;

  void Validate();
};

struct DNSRecordOriginDelCmd {
  SFID ID = 0;
  SFID SiteID = 0;
  dns::Type Type = dns::Type::UNKNOWN;
  std::string Name;
  std::string Content;

  void Validate();
};

struct DNSRecordOriginGetCmd {
  SFID ID = 0;

  void Validate() const;
};

struct DNSRecordOriginSetProxyCmd {
  SFID ID = 0;
  dns::ProxyStatus Proxy = dns::ProxyStatus::IGNORE;

  void Validate() const;
};

struct DNSRecordOriginSetProxyBatchCmd {
  std::vector<SFID> IDs;
  dns::ProxyStatus Proxy = dns::ProxyStatus::IGNORE;

  void Validate() const;
};

struct DNSRecordOriginListCmd {
  SFID SiteID = 0;
  std::vector<SFID> SiteIDs;
  dns::ProxyStatus Proxy = dns::ProxyStatus::IGNORE;
  std::string Keyword;
  std::vector<SFID> ExcludeIDs;
  std::vector<dns::Type> Types;
  std::string Name;

  void Validate();
};

struct DNSRecordOriginQueryCmd : paging::QueryBase, DNSRecordOriginListCmd {
  // The list part; then Sort (default "created_at") must be one column key of the zone table and
  // Order (default "desc") exactly "asc" or "desc": ErrorSortIllegal, ErrorOrderIllegal.
  void Validate();
};

struct SiteDomainListCmd {
  SFID SiteID = 0;

  void Validate() const;
};

// ---- link records

struct DNSRecordLinkFields {
  dns::Type Type = dns::Type::UNKNOWN;
  std::string Name;
  std::string Domain;
  std::string Content;
  int32_t TTL = 0;

  void Validate() const;
};

struct DNSRecordLinkAddCmd : DNSRecordLinkFields {};

struct DNSRecordLinkAddWithMultiContents {
  dns::Type Type = dns::Type::UNKNOWN;
  std::string Name;
  std::string Domain;
  int32_t TTL = 0;
  std::vector<std::string> Contents;

  void Validate() const;
};

struct DNSRecordLinkUpdateCondition {
  dns::Type Type = dns::Type::UNKNOWN;
  std::string Name;
  std::string Domain;
  std::string Content;
};

struct DNSRecordLinkUpdateCmd {
  DNSRecordLinkUpdateCondition Condition;
  DNSRecordLinkFields Update;

  void Validate() const;
};

struct DNSRecordLinkDelCmd {
  dns::Type Type = dns::Type::UNKNOWN;
  std::string Name;
  std::string Domain;
  std::vector<std::string> Contents;

  void Validate() const;
};

struct DNSRecordLinkGetCmd {
  SFID ID = 0;
  dns::Type Type = dns::Type::UNKNOWN;
  std::string Name;
  std::string Domain;

  void Validate() const;
};

struct DNSRecordLinkListCmd {
  dns::Type Type = dns::Type::UNKNOWN;
  std::string Name;
  std::string Domain;
  std::string Content;

  void Validate() const;
};

struct DNSDeleteSiteCmd {
  std::string SiteDomain;
  DomainName AssignedDomain;

  // The site domain and both parts of the assigned CNAME are needed: with an empty label the
  // deletion of the site CNAME record would match every CNAME of the pool domain.
  void Validate() const;
};

struct DNSUpdateNodePublicIPCmd {
  DomainName Domain;
  std::vector<std::string> AddIPs;
  std::vector<std::string> DelIPs;

  void Validate() const;
};

struct DNSUpdateNodeRegionCmd {
  DomainName SrcRegion;
  DomainName DstRegion;
  std::vector<std::string> IPs;

  void Validate() const;
};

struct DNSUpdateAssignedDomainToRegionCmd {
  DomainName AssignedDomain;
  std::string RegionDomainName;

  void Validate() const;
};

}  // namespace qv::cmd
