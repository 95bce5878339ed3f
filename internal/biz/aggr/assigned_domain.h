#pragma once
// The assigned-domain aggregate: unique live domains and the CNAME generator of the pool.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/model/entity/assigned_domain.h"
#include "internal/model/cmd/assigned_domain.h"
#include "internal/repo/assigned_domain_repo.h"

namespace qv::repo {
class SiteRepo;
}

namespace qv::aggr {

// What the pool and the regions ask of the live sites: platform names never sit on a customer's
// domain, the reverse of the site creation's check.
class SiteDomainHolds {
 public:
  virtual ~SiteDomainHolds() = default;
  // ErrorIsUsedBySite when a live site's domain is `name` or a parent of it (any case).
  virtual void RefuseUsedBySite(const Context& ctx, std::string_view name) = 0;
};

// Over the site store: one lookup per parent of the name.
std::unique_ptr<SiteDomainHolds> NewSiteStoreDomainHolds(repo::SiteRepo& sites);

class AssignedDomainBase {
 public:
  AssignedDomainBase(repo::AssignedDomainRepo& repo, SiteDomainHolds& sites) : repo_(repo), sites_(sites) {}

  // ErrorExistDomain when a live row holds the domain, ErrorIsUsedBySite when a live site does.
  entity::AssignedDomain Create(const Context& ctx, const std::string& domain);
  // ErrorNotFound when no live row has the id.
  entity::AssignedDomain Get(const Context& ctx, snowflake::SFID id);
  // ErrorNotFound, then the soft delete.
  void Delete(const Context& ctx, snowflake::SFID id);
  // ErrorNotFound; ErrorExistDomain when another live row holds the domain; ErrorIsUsedBySite
  // when a live site holds a new domain.
  void Update(const Context& ctx, snowflake::SFID id, const std::string& domain);
  repo::ListResult<entity::AssignedDomain> List(const Context& ctx, const cmd::AssignedDomainListCmd& c) {
    return repo_.List(ctx, c);
  }
  entity::AssignedDomain GetByDomain(const Context& ctx, const std::string& domain) {
    return repo_.GetByDomain(ctx, domain);
  }
  // Eight characters of a-z0-9, ".", a pool domain drawn at random; and that row's id.
  // ErrorAssignDomainNotExist on an empty pool. Two draws may give the same host.
  std::pair<std::string, snowflake::SFID> GenerateCname(const Context& ctx);

 private:
  repo::AssignedDomainRepo& repo_;
  SiteDomainHolds& sites_;
};

class AssignedDomainFactory {
 public:
  AssignedDomainFactory(repo::AssignedDomainRepo& repo, SiteDomainHolds& sites) : repo_(repo), sites_(sites) {}
  std::unique_ptr<AssignedDomainBase> NewAssignedDomainBase() const {
    return std::make_unique<AssignedDomainBase>(repo_, sites_);
  }
  repo::AssignedDomainRepo& Repo() const { return repo_; }
  SiteDomainHolds& SiteHolds() const { return sites_; }

 private:
  repo::AssignedDomainRepo& repo_;
  SiteDomainHolds& sites_;
};

}  // namespace qv::aggr
