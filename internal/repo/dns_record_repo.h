#pragma once
// The stores of the two DNS tables: link records ("t_dns_record_link", written only through the
// link aggregate) and zone records ("t_dns_record_origin"). Every method runs in the Context's
// transaction when there is one, sees live rows only (but DistinctNameBySiteIDAndType) and
// deletes softly. Command checks run again here and throw their PlainError before any statement.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/entity/dns.h"
#include "internal/model/cmd/dns.h"
#include "internal/data/db/data.h"
#include "internal/repo/user_repo.h"

namespace qv::repo {

// An ordered list of conditions over the link table; each builder adds its step only when its
// value is given.
class dsnRecordLinkFilter {
 public:
  dsnRecordLinkFilter& Domain(const std::string& s);
  dsnRecordLinkFilter& Type(dns::Type t);
  dsnRecordLinkFilter& Name(const std::string& s);
  dsnRecordLinkFilter& Content(const std::string& s);
  dsnRecordLinkFilter& Contents(const std::vector<std::string>& list);
  dsnRecordLinkFilter& ID(int64_t id);

  const data::Cond& Where() const { return where_; }

 private:
  data::Cond where_;
};

// The same over the zone table, with its ordering and paging steps.
class dsnRecordOriginFilter {
 public:
  dsnRecordOriginFilter& SiteID(int64_t id);
  dsnRecordOriginFilter& LikeName(const std::string& s);
  dsnRecordOriginFilter& Proxy(dns::ProxyStatus p);
  dsnRecordOriginFilter& ExcludeIDs(const std::vector<int64_t>& list);
  dsnRecordOriginFilter& TypeIn(const std::vector<dns::Type>& list);
  dsnRecordOriginFilter& SiteIDIn(const std::vector<int64_t>& list);
  dsnRecordOriginFilter& Name(const std::string& s);
  dsnRecordOriginFilter& IDIn(const std::vector<int64_t>& list);
  // sort: a checked column key ("created_at" or "f_created_at"); order "asc", "desc" or empty.
  dsnRecordOriginFilter& Order(const std::string& sort, const std::string& order);
  dsnRecordOriginFilter& Limit(int64_t n);
  dsnRecordOriginFilter& Offset(int64_t n);

  const data::Cond& Where() const { return where_; }
  const data::Paging& Paging() const { return paging_; }

 private:
  data::Cond where_;
  data::Paging paging_;
};

class DNSRecordLinkRepo {
 public:
  virtual ~DNSRecordLinkRepo() = default;
  virtual entity::DNSRecordLink Add(const Context& ctx, const cmd::DNSRecordLinkAddCmd& c) = 0;
  // One row per content, all or none; repeated contents are not removed here.
  virtual void AddBatch(const Context& ctx, const cmd::DNSRecordLinkAddWithMultiContents& c) = 0;
  // Every live row of the given type, name, domain and contents (each only when given; the
  // domain is required).
  virtual void Del(const Context& ctx, const cmd::DNSRecordLinkDelCmd& c) = 0;
  // The matching row with the smallest id.
  virtual std::optional<entity::DNSRecordLink> Get(const Context& ctx, const cmd::DNSRecordLinkGetCmd& c) = 0;
  virtual std::vector<entity::DNSRecordLink> List(const Context& ctx, const cmd::DNSRecordLinkListCmd& c) = 0;
  // Writes the given Update values on every live row matching the Condition; an empty condition is
  // refused ("参数错误").
  virtual void Update(const Context& ctx, const cmd::DNSRecordLinkUpdateCmd& c) = 0;
};

class DNSRecordOriginRepo {
 public:
  virtual ~DNSRecordOriginRepo() = default;
  virtual entity::DNSRecordOrigin Add(const Context& ctx, cmd::DNSRecordOriginAddCmd c) = 0;
  // Live zone records of all sites.
  virtual int64_t Count(const Context& ctx) = 0;
  virtual void Del(const Context& ctx, cmd::DNSRecordOriginDelCmd c) = 0;
  // Every name that had a record of the type, deleted rows included; site id 0: all sites.
  virtual std::vector<std::string> DistinctNameBySiteIDAndType(const Context& ctx, int64_t site_id, dns::Type type) = 0;
  virtual std::optional<entity::DNSRecordOrigin> Get(const Context& ctx, const cmd::DNSRecordOriginGetCmd& c) = 0;
  virtual std::vector<entity::DNSRecordOrigin> List(const Context& ctx, cmd::DNSRecordOriginListCmd c) = 0;
  virtual ListResult<entity::DNSRecordOrigin> Query(const Context& ctx, cmd::DNSRecordOriginQueryCmd c) = 0;
  virtual void SetProxy(const Context& ctx, const cmd::DNSRecordOriginSetProxyBatchCmd& c) = 0;
  // nullopt when no live row has the id.
  virtual std::optional<entity::DNSRecordOrigin> Update(const Context& ctx, cmd::DNSRecordOriginUpdateCmd c) = 0;
};

std::unique_ptr<DNSRecordLinkRepo> NewDNSRecordLinkRepo(data::Data& data);
std::unique_ptr<DNSRecordOriginRepo> NewDNSRecordOriginRepo(data::Data& data);

}  // namespace qv::repo
