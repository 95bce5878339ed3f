#include "internal/repo/dns_record_repo.h"

#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"

namespace qv::repo {

using data::Assign;
using data::Cond;
using data::Raw;
using data::Where;

// ---- filters

dsnRecordLinkFilter& dsnRecordLinkFilter::Domain(const std::string& s) {
  if (!s.empty()) where_.And(data::Where("f_domain = ?", s));
  return *this;
}
dsnRecordLinkFilter& dsnRecordLinkFilter::Type(dns::Type t) {
  if (dns::KnownType(t) && t != dns::Type::UNKNOWN) where_.And(data::Where("f_type = ?", dns::TypeName(t)));
  return *this;
}
dsnRecordLinkFilter& dsnRecordLinkFilter::Name(const std::string& s) {
  if (!s.empty()) where_.And(data::Where("f_name = ?", s));
  return *this;
}
dsnRecordLinkFilter& dsnRecordLinkFilter::Content(const std::string& s) {
  if (!s.empty()) where_.And(data::Where("f_content = ?", s));
  return *this;
}
dsnRecordLinkFilter& dsnRecordLinkFilter::Contents(const std::vector<std::string>& list) {
  if (!list.empty()) where_.And(data::Where("f_content IN ?", list));
  return *this;
}
dsnRecordLinkFilter& dsnRecordLinkFilter::ID(int64_t id) {
  if (id != 0) where_.And(data::Where("f_id = ?", id));
  return *this;
}

dsnRecordOriginFilter& dsnRecordOriginFilter::SiteID(int64_t id) {
  if (id > 0) where_.And(data::Where("f_site_id = ?", id));
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::LikeName(const std::string& s) {
  if (!s.empty()) where_.And(data::Where("f_name LIKE ?", "%" + s + "%"));
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::Proxy(dns::ProxyStatus p) {
  if (p != dns::ProxyStatus::IGNORE) where_.And(data::Where("f_is_proxy = ?", static_cast<int32_t>(p)));
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::ExcludeIDs(const std::vector<int64_t>& list) {
  if (!list.empty()) where_.And(data::Where("f_id NOT IN ?", list));
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::TypeIn(const std::vector<dns::Type>& list) {
  if (list.empty()) return *this;
  std::vector<std::string> names;
  names.reserve(list.size());
  for (auto t : list) names.push_back(dns::TypeName(t));
  where_.And(data::Where("f_type IN ?", names));
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::SiteIDIn(const std::vector<int64_t>& list) {
  if (!list.empty()) where_.And(data::Where("f_site_id IN ?", list));
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::Name(const std::string& s) {
  if (!s.empty()) where_.And(data::Where("f_name = ?", s));
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::IDIn(const std::vector<int64_t>& list) {
  if (!list.empty()) where_.And(data::Where("f_id IN ?", list));
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::Order(const std::string& sort, const std::string& order) {
  if (sort.empty()) return *this;
  // The mapping accepts only columns of the table, so no other text reaches ORDER BY.
  paging_.sort = {sort.starts_with("f_") ? sort : "f_" + sort};
  paging_.order = order.empty() ? "asc" : order;
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::Limit(int64_t n) {
  paging_.limit = n > 0 ? n : 0;
  return *this;
}
dsnRecordOriginFilter& dsnRecordOriginFilter::Offset(int64_t n) {
  paging_.offset = n > 0 ? n : 0;
  return *this;
}

namespace {

int16_t LinkTTL(int32_t ttl) {
  // The column is 16 bits wide; only 1, 60 and 600 are ever written.
  if (ttl > std::numeric_limits<int16_t>::max())
    throw constant::plain::Format<constant::plain::TTLAboveMax>(std::numeric_limits<int16_t>::max());
  return static_cast<int16_t>(ttl);
}

class dnsRecordLinkRepo final : public DNSRecordLinkRepo {
 public:
  explicit dnsRecordLinkRepo(data::Data& d) : data_(d) {}

  entity::DNSRecordLink Add(const Context& ctx, const cmd::DNSRecordLinkAddCmd& c) override {
    c.Validate();
    pobj::DNSRecordLink r;
    r.Type = dns::TypeName(c.Type);
    r.Name = c.Name;
    r.Domain = c.Domain;
    r.Content = c.Content;
    r.TTL = LinkTTL(c.TTL);
    data_.DB(ctx).Insert(r);
    return entity::DNSRecordLink(std::move(r));
  }

  void AddBatch(const Context& ctx, const cmd::DNSRecordLinkAddWithMultiContents& c) override {
    c.Validate();
    int16_t ttl = LinkTTL(c.TTL);
    data_.ExecTx(ctx, [&](const Context& tx) {
      auto db = data_.DB(tx);
      for (const auto& content : c.Contents) {
        pobj::DNSRecordLink r;
        r.Type = dns::TypeName(c.Type);
        r.Name = c.Name;
        r.Domain = c.Domain;
        r.Content = content;
        r.TTL = ttl;
        db.Insert(r);
      }
    });
  }

  void Del(const Context& ctx, const cmd::DNSRecordLinkDelCmd& c) override {
    c.Validate();
    dsnRecordLinkFilter f;
    f.Name(c.Name).Domain(c.Domain).Contents(c.Contents).Type(c.Type);
    data_.DB(ctx).Delete<pobj::DNSRecordLink>(f.Where());
  }

  std::optional<entity::DNSRecordLink> Get(const Context& ctx, const cmd::DNSRecordLinkGetCmd& c) override {
    c.Validate();
    dsnRecordLinkFilter f;
    f.Name(c.Name).Domain(c.Domain).Type(c.Type).ID(c.ID);
    auto r = data_.DB(ctx).First<pobj::DNSRecordLink>(f.Where());
    if (!r) return std::nullopt;
    return entity::DNSRecordLink(std::move(*r));
  }

  std::vector<entity::DNSRecordLink> List(const Context& ctx, const cmd::DNSRecordLinkListCmd& c) override {
    c.Validate();
    dsnRecordLinkFilter f;
    f.Domain(c.Domain).Type(c.Type).Name(c.Name).Content(c.Content);
    std::vector<entity::DNSRecordLink> out;
    for (auto& r : data_.DB(ctx).Find<pobj::DNSRecordLink>(f.Where())) out.emplace_back(std::move(r));
    return out;
  }

  void Update(const Context& ctx, const cmd::DNSRecordLinkUpdateCmd& c) override {
    c.Validate();
    dsnRecordLinkFilter f;
    f.Domain(c.Condition.Domain).Type(c.Condition.Type).Name(c.Condition.Name).Content(c.Condition.Content);
    // An empty condition would rewrite every link record of the platform.
    if (f.Where().empty()) throw PlainError(constant::plain::ParamInvalid);
    std::vector<Assign> set;
    if (dns::KnownType(c.Update.Type) && c.Update.Type != dns::Type::UNKNOWN)
      set.emplace_back("f_type", dns::TypeName(c.Update.Type));
    if (!c.Update.Name.empty()) set.emplace_back("f_name", c.Update.Name);
    if (!c.Update.Domain.empty()) set.emplace_back("f_domain", c.Update.Domain);
    if (!c.Update.Content.empty()) set.emplace_back("f_content", c.Update.Content);
    set.emplace_back("f_ttl", LinkTTL(c.Update.TTL));
    data_.DB(ctx).UpdateWhere<pobj::DNSRecordLink>(f.Where(), set);
  }

 private:
  data::Data& data_;
};

dsnRecordOriginFilter ListFilter(const cmd::DNSRecordOriginListCmd& c) {
  dsnRecordOriginFilter f;
  f.SiteID(c.SiteID).LikeName(c.Keyword).Proxy(c.Proxy).ExcludeIDs(c.ExcludeIDs).TypeIn(c.Types).SiteIDIn(c.SiteIDs).Name(
      c.Name);
  return f;
}

class dsnRecordOriginRepo final : public DNSRecordOriginRepo {
 public:
  explicit dsnRecordOriginRepo(data::Data& d) : data_(d) {}

  entity::DNSRecordOrigin Add(const Context& ctx, cmd::DNSRecordOriginAddCmd c) override {
    c.Validate();
    pobj::DNSRecordOrigin r;
    r.SiteID = c.SiteID;
    r.Type = dns::TypeName(c.Type);
    r.Name = c.Name;
    r.Content = c.Content;
    r.TTL = c.TTL;
    r.IsProxy = static_cast<int16_t>(c.Proxy);
    r.Priority = 0;
    data_.DB(ctx).Insert(r);
    return entity::DNSRecordOrigin(std::move(r));
  }

  int64_t Count(const Context& ctx) override { return data_.DB(ctx).Count<pobj::DNSRecordOrigin>(); }

  void Del(const Context& ctx, cmd::DNSRecordOriginDelCmd c) override {
    c.Validate();
    Cond where = Where("f_id = ?", c.ID);
    if (!c.Name.empty()) where.And(Where("f_name = ?", c.Name));
    if (!c.Content.empty()) where.And(Where("f_content = ?", c.Content));
    if (c.Type != dns::Type::UNKNOWN) where.And(Where("f_type = ?", dns::TypeName(c.Type)));
    data_.DB(ctx).Delete<pobj::DNSRecordOrigin>(where);
  }

  std::vector<std::string> DistinctNameBySiteIDAndType(const Context& ctx, int64_t site_id, dns::Type type) override {
    std::vector<std::tuple<std::string>> rows;
    auto db = data_.DB(ctx);
    if (site_id > 0)
      rows = db.Select<std::string>(Raw("SELECT DISTINCT f_name FROM t_dns_record_origin WHERE f_site_id = ? AND f_type = ?",
                                        site_id, dns::TypeName(type)));
    else
      rows = db.Select<std::string>(Raw("SELECT DISTINCT f_name FROM t_dns_record_origin WHERE f_type = ?", dns::TypeName(type)));
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (auto& [name] : rows) out.push_back(std::move(name));
    return out;
  }

  std::optional<entity::DNSRecordOrigin> Get(const Context& ctx, const cmd::DNSRecordOriginGetCmd& c) override {
    c.Validate();
    auto r = data_.DB(ctx).Get<pobj::DNSRecordOrigin>(c.ID);
    if (!r) return std::nullopt;
    return entity::DNSRecordOrigin(std::move(*r));
  }

  std::vector<entity::DNSRecordOrigin> List(const Context& ctx, cmd::DNSRecordOriginListCmd c) override {
    c.Validate();
    std::vector<entity::DNSRecordOrigin> out;
    // In creation order (ids grow with time), whatever index the engine reads.
    for (auto& r : data_.DB(ctx).Find<pobj::DNSRecordOrigin>(ListFilter(c).Where(),
                                                             data::Paging{.sort = {"f_id"}, .order = "asc"}))
      out.emplace_back(std::move(r));
    return out;
  }

  ListResult<entity::DNSRecordOrigin> Query(const Context& ctx, cmd::DNSRecordOriginQueryCmd c) override {
    c.Validate();
    auto f = ListFilter(c);
    f.Order(c.Sort, c.Order).Limit(c.Limit).Offset(c.Offset);
    auto page = data_.DB(ctx).List<pobj::DNSRecordOrigin>(f.Where(), f.Paging());
    ListResult<entity::DNSRecordOrigin> out;
    out.total = page.total;
    out.list.reserve(page.list.size());
    for (auto& r : page.list) out.list.emplace_back(std::move(r));
    return out;
  }

  void SetProxy(const Context& ctx, const cmd::DNSRecordOriginSetProxyBatchCmd& c) override {
    c.Validate();
    data_.DB(ctx).UpdateWhere<pobj::DNSRecordOrigin>(Where("f_id IN ?", c.IDs),
                                                     {{"f_is_proxy", static_cast<int32_t>(c.Proxy)}});
  }

  std::optional<entity::DNSRecordOrigin> Update(const Context& ctx, cmd::DNSRecordOriginUpdateCmd c) override {
    c.Validate();
    auto db = data_.DB(ctx);
    auto r = db.Get<pobj::DNSRecordOrigin>(c.ID);
    if (!r) return std::nullopt;
    r->Type = dns::TypeName(c.Data.Type);
    r->Name = c.Data.Name;
    r->Content = c.Data.Content;
    r->TTL = c.Data.TTL;
    r->IsProxy = static_cast<int16_t>(c.Data.Proxy);
    db.Update(*r, {"f_type", "f_name", "f_content", "f_ttl", "f_is_proxy"});
    return entity::DNSRecordOrigin(std::move(*r));
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<DNSRecordLinkRepo> NewDNSRecordLinkRepo(data::Data& data) {
  return std::make_unique<dnsRecordLinkRepo>(data);
}
std::unique_ptr<DNSRecordOriginRepo> NewDNSRecordOriginRepo(data::Data& data) {
  return std::make_unique<dsnRecordOriginRepo>(data);
}

}  // namespace qv::repo
