#pragma once
// The assigned-domain aggregate: unique live domains and the CNAME generator of the pool.
#include <memory>
#include <string>
#include <utility>

#include "internal/biz/entity/assigned_domain.h"
#include "internal/biz/vobj/cmd/assigned_domain.h"
#include "internal/repo/assigned_domain_repo.h"

namespace qv::aggr {

class AssignedDomainBase {
 public:
  explicit AssignedDomainBase(repo::AssignedDomainRepo& repo) : repo_(repo) {}

  // ErrorExistDomain when a live row holds the domain.
  entity::AssignedDomain Create(const Context& ctx, const std::string& domain);
  // ErrorNotFound when no live row has the id.
  entity::AssignedDomain Get(const Context& ctx, snowflake::SFID id);
  // ErrorNotFound, then the soft delete.
  void Delete(const Context& ctx, snowflake::SFID id);
  // ErrorNotFound; ErrorExistDomain when another live row holds the domain.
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
};

class AssignedDomainFactory {
 public:
  explicit AssignedDomainFactory(repo::AssignedDomainRepo& repo) : repo_(repo) {}
  std::unique_ptr<AssignedDomainBase> NewAssignedDomainBase() const {
    return std::make_unique<AssignedDomainBase>(repo_);
  }
  repo::AssignedDomainRepo& Repo() const { return repo_; }

 private:
  repo::AssignedDomainRepo& repo_;
};

}  // namespace qv::aggr
