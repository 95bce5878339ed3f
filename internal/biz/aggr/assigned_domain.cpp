/*
 * Keeps the pool of assigned domains free of duplicates and off the domains of live sites, and
 * draws host names from it. The stores answer a failed lookup with a row whose ID is 0, which the
 * methods here turn into a thrown error. Create and Update look for another holder in the pool
 * first, then ask the sites, and write last.
 */
#include "internal/biz/aggr/assigned_domain.h"

#include <algorithm>
#include <cctype>

#include "internal/constant/errors.h"
#include "internal/repo/site_repo.h"
#include "pkg/domain/domain.h"

namespace qv::aggr {

namespace {

class siteStoreDomainHolds final : public SiteDomainHolds {
 public:
  explicit siteStoreDomainHolds(repo::SiteRepo& sites) : sites_(sites) {}

  void RefuseUsedBySite(const Context& ctx, std::string_view name) override {
    std::string n(name);
    // The cast to unsigned char matters: std::tolower is undefined for negative values.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    // The name itself and each parent down to two labels: a site's domain is registrable.
    while (true) {
      // For "a.b.example.com" the lookups are the name itself, "b.example.com" and "example.com",
      // whose single dot ends the loop.
      if (sites_.GetByDomain(ctx, n).ID != 0) throw constant::ErrorIsUsedBySite;
      auto dot = n.find('.');
      if (dot == std::string::npos || n.find('.', dot + 1) == std::string::npos) break;
      n.erase(0, dot + 1);
    }
  }

 private:
  repo::SiteRepo& sites_;
};

}  // namespace

std::unique_ptr<SiteDomainHolds> NewSiteStoreDomainHolds(repo::SiteRepo& sites) {
  return std::make_unique<siteStoreDomainHolds>(sites);
}

entity::AssignedDomain AssignedDomainBase::Create(const Context& ctx, const std::string& domain) {
  if (repo_.GetByDomain(ctx, domain).ID != 0) throw constant::ErrorExistDomain;
  sites_.RefuseUsedBySite(ctx, domain);
  return repo_.Create(ctx, domain);
}

entity::AssignedDomain AssignedDomainBase::Get(const Context& ctx, snowflake::SFID id) {
  auto row = repo_.Get(ctx, id);
  if (row.ID == 0) throw constant::ErrorNotFound;
  return row;
}

void AssignedDomainBase::Delete(const Context& ctx, snowflake::SFID id) {
  // Called only for its ErrorNotFound.
  Get(ctx, id);
  repo_.Delete(ctx, id);
}

void AssignedDomainBase::Update(const Context& ctx, snowflake::SFID id, const std::string& domain) {
  auto stored = Get(ctx, id);
  auto holder = repo_.GetByDomain(ctx, domain);
  // The row may hold the domain itself, so saving it unchanged is allowed.
  if (holder.ID != 0 && holder.ID != id) throw constant::ErrorExistDomain;
  if (domain != stored.Domain) sites_.RefuseUsedBySite(ctx, domain);
  repo_.Update(ctx, cmd::AssignedDomainUpdateCmd{.ID = id, .Domain = domain});
}

std::pair<std::string, snowflake::SFID> AssignedDomainBase::GenerateCname(const Context& ctx) {
  auto row = repo_.GetRandom(ctx);
  // ID 0 means that the pool gave no row to build a host from.
  if (row.ID == 0) throw constant::ErrorAssignDomainNotExist;
  return {domain::GenCname(row.Domain), row.ID};
}

}  // namespace qv::aggr
