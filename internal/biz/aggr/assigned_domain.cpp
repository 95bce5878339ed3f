#include "internal/biz/aggr/assigned_domain.h"

#include "internal/constant/errors.h"
#include "pkg/domain/domain.h"

namespace qv::aggr {

entity::AssignedDomain AssignedDomainBase::Create(const Context& ctx, const std::string& domain) {
  if (repo_.GetByDomain(ctx, domain).ID != 0) throw constant::ErrorExistDomain;
  return repo_.Create(ctx, domain);
}

entity::AssignedDomain AssignedDomainBase::Get(const Context& ctx, snowflake::SFID id) {
  auto row = repo_.Get(ctx, id);
  if (row.ID == 0) throw constant::ErrorNotFound;
  return row;
}

void AssignedDomainBase::Delete(const Context& ctx, snowflake::SFID id) {
  Get(ctx, id);
  repo_.Delete(ctx, id);
}

void AssignedDomainBase::Update(const Context& ctx, snowflake::SFID id, const std::string& domain) {
  Get(ctx, id);
  auto holder = repo_.GetByDomain(ctx, domain);
  if (holder.ID != 0 && holder.ID != id) throw constant::ErrorExistDomain;
  repo_.Update(ctx, cmd::AssignedDomainUpdateCmd{.ID = id, .Domain = domain});
}

std::pair<std::string, snowflake::SFID> AssignedDomainBase::GenerateCname(const Context& ctx) {
  auto row = repo_.GetRandom(ctx);
  if (row.ID == 0) throw constant::ErrorAssignDomainNotExist;
  return {domain::GenCname(row.Domain), row.ID};
}

}  // namespace qv::aggr
