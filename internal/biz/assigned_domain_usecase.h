#pragma once
// The assigned-domain use case behind the admin routes: the pool with the sites drawn from it.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/biz/aggr/assigned_domain.h"
#include "internal/repo/assigned_domain_repo.h"
#include "internal/repo/user_repo.h"

namespace qv::biz {

struct AssignedDomainAddRes {
  snowflake::SFID ID = 0;
};

struct AssignedDomainGetRes {
  snowflake::SFID ID = 0;
  std::string AssignedDomain;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

struct SiteInfo {
  std::string Cname;
  std::string Domain;
  std::string UserName;
};

struct Associate {
  entity::AssignedDomain Row;
  int64_t CountUser = 0;
  int64_t CountSite = 0;
  std::vector<std::string> User;
  std::vector<SiteInfo> Site;
};

struct AssignedDomainQueryRes {
  std::vector<Associate> List;
  int64_t Total = 0;
};

class AssignedDomainUseCase {
 public:
  AssignedDomainUseCase(const aggr::AssignedDomainFactory& factory, repo::PoolSiteRepo& sites, repo::UserRepo& users)
      : factory_(factory), sites_(sites), users_(users) {}

  AssignedDomainAddRes Create(const Context& ctx, const std::string& domain);
  AssignedDomainGetRes Get(const Context& ctx, snowflake::SFID id);
  // A page of the pool, each row with its live sites and their owners (four queries at most).
  AssignedDomainQueryRes List(const Context& ctx, const cmd::AssignedDomainListCmd& c);
  // ErrorAssignedDomain while a live site uses the row, checked first.
  void Update(const Context& ctx, snowflake::SFID id, const std::string& domain);
  void Delete(const Context& ctx, snowflake::SFID id);

 private:
  void RefuseWhileUsed(const Context& ctx, snowflake::SFID id);

  const aggr::AssignedDomainFactory& factory_;
  repo::PoolSiteRepo& sites_;
  repo::UserRepo& users_;
};

}  // namespace qv::biz
