/*
 * Manages the pool of assigned domains and joins each listed row to its sites and their owners.
 * Simple calls build a fresh aggregate from the factory and copy its result into a response.
 * Changes and deletions first ask the site repository whether the row is in use. Listing loads the
 * page, then its sites, then the owners in bulk, and joins them in memory.
 */
#include "internal/biz/assigned_domain_usecase.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "internal/constant/errors.h"

namespace qv::biz {

AssignedDomainAddRes AssignedDomainUseCase::Create(const Context& ctx, const std::string& domain) {
  return {factory_.NewAssignedDomainBase()->Create(ctx, domain).ID};
}

AssignedDomainGetRes AssignedDomainUseCase::Get(const Context& ctx, snowflake::SFID id) {
  auto row = factory_.NewAssignedDomainBase()->Get(ctx, id);
  return {row.ID, row.Domain, row.CreatedAt, row.UpdatedAt};
}

// Runs before the aggregate is called, so a row in use gives this error whatever else is wrong
// with the request.
void AssignedDomainUseCase::RefuseWhileUsed(const Context& ctx, snowflake::SFID id) {
  if (!sites_.GetSitesByAssignedDomainIDs(ctx, {id}).empty()) throw constant::ErrorAssignedDomain;
}

void AssignedDomainUseCase::Update(const Context& ctx, snowflake::SFID id, const std::string& domain) {
  RefuseWhileUsed(ctx, id);
  factory_.NewAssignedDomainBase()->Update(ctx, id, domain);
}

void AssignedDomainUseCase::Delete(const Context& ctx, snowflake::SFID id) {
  RefuseWhileUsed(ctx, id);
  factory_.NewAssignedDomainBase()->Delete(ctx, id);
}

AssignedDomainQueryRes AssignedDomainUseCase::List(const Context& ctx, const cmd::AssignedDomainListCmd& c) {
  auto page = factory_.NewAssignedDomainBase()->List(ctx, c);
  AssignedDomainQueryRes out;
  out.Total = page.total;
  // An empty page still carries the total, and skips the site and user queries.
  if (page.list.empty()) return out;

  std::vector<snowflake::SFID> ids;
  ids.reserve(page.list.size());
  for (const auto& r : page.list) ids.push_back(r.ID);
  auto sites = sites_.GetSitesByAssignedDomainIDs(ctx, ids);

  std::unordered_map<snowflake::SFID, std::string> owners;
  if (!sites.empty()) {
    std::vector<snowflake::SFID> user_ids;
    // Collects each owner once, so a user with several sites is asked for a single time.
    std::unordered_set<snowflake::SFID> seen;
    for (const auto& s : sites)
      if (seen.insert(s.UserID).second) user_ids.push_back(s.UserID);
    cmd::UserQueryCmd q;
    q.Select = {"id", "name"};
    q.IDs = std::move(user_ids);
    for (auto& u : users_.Query(ctx, q).list) owners.emplace(u.ID, std::move(u.Name));
  }

  out.List.reserve(page.list.size());
  // With two sites of alice and one of bob on a row, CountSite is 3 and CountUser is 2.
  for (auto& row : page.list) {
    Associate a;
    a.Row = std::move(row);
    for (const auto& s : sites) {
      if (s.AssignedDomainID != a.Row.ID) continue;
      auto owner = owners.find(s.UserID);
      if (owner == owners.end()) continue;  // an owner no longer there hides the site
      a.Site.push_back({s.AssignedDomainCname, s.Domain, owner->second});
      if (std::find(a.User.begin(), a.User.end(), owner->second) == a.User.end()) a.User.push_back(owner->second);
    }
    a.CountUser = static_cast<int64_t>(a.User.size());
    a.CountSite = static_cast<int64_t>(a.Site.size());
    out.List.push_back(std::move(a));
  }
  return out;
}

}  // namespace qv::biz
