#pragma once
// The assigned-domain pool ("t_assigned_domain") and the reader of the sites drawn from it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/entity/assigned_domain.h"
#include "internal/model/pobj/site.h"
#include "internal/model/cmd/assigned_domain.h"
#include "internal/data/db/data.h"
#include "internal/repo/user_repo.h"

namespace qv::repo {

// Lookups answer an empty record (id 0) when nothing matches; store failures throw ErrorData.
class AssignedDomainRepo {
 public:
  virtual ~AssignedDomainRepo() = default;
  virtual entity::AssignedDomain Create(const Context& ctx, const std::string& domain) = 0;
  // Soft delete; no live row is no error.
  virtual void Delete(const Context& ctx, snowflake::SFID id) = 0;
  virtual entity::AssignedDomain Get(const Context& ctx, snowflake::SFID id) = 0;
  virtual entity::AssignedDomain GetByDomain(const Context& ctx, std::string_view domain) = 0;
  // One live row drawn uniformly.
  virtual entity::AssignedDomain GetRandom(const Context& ctx) = 0;
  // Repeats the list checks; keyword on the domain, created bounds, total before paging; no sort
  // keeps the store's order.
  virtual ListResult<entity::AssignedDomain> List(const Context& ctx, const cmd::AssignedDomainListCmd& c) = 0;
  // Sets the domain of the live row c.ID; no row is no error.
  virtual void Update(const Context& ctx, const cmd::AssignedDomainUpdateCmd& c) = 0;
};

std::unique_ptr<AssignedDomainRepo> NewAssignedDomainRepo(data::Data& data);

// The live sites under pool rows (id, domain, owner, CNAME, pool id filled), in one query.
class PoolSiteRepo {
 public:
  virtual ~PoolSiteRepo() = default;
  virtual std::vector<pobj::Site> GetSitesByAssignedDomainIDs(const Context& ctx,
                                                              const std::vector<snowflake::SFID>& ids) = 0;
};

// Reads "t_site" directly, standing in for the site aggregate's lookup.
std::unique_ptr<PoolSiteRepo> NewPoolSiteRepo(data::Data& data);

}  // namespace qv::repo
