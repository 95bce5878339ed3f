/*
 * Builds three kinds of statistics: headline counts, a node list and an origin list. Each list
 * starts with rows from one source, the analytics store for nodes and DNS records for origins,
 * then gathers the ids found in them and looks up the names in bulk instead of row by row. Rows
 * whose node, region, site or user is not found stay in the list. Failures caught on the way go
 * through RethrowWrapped, which puts the failed step in front of the cause.
 */
#include "internal/biz/statistic_admin_usecase.h"

#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "internal/constant/errors.h"
#include "pkg/convert/convert.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace qv::biz {

namespace bd = repo::analytics;

// Call it only inside a catch block: the bare throw raises the exception being handled, and
// without one the program terminates. An Error goes on through WithDetail, so message A over
// detail B reads "A: B", or just "A" without a detail. Other standard exceptions become a
// PlainError; anything else passes unchanged.
void RethrowWrapped(const std::string& message) {
  try {
    throw;
  } catch (const Error& e) {
    throw e.WithDetail(e.detail().empty() ? message : message + ": " + e.detail());
  } catch (const std::exception& e) {
    throw PlainError(message + ": " + e.what());
  }
}

namespace {

// Empty pieces are kept: "a,,b" gives three entries, and an empty string gives one empty entry,
// the same shape NodeList sets for an unknown node.
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t p = s.find(',', start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

}  // namespace

StatisticItemCount StatisticAdminUsecase::ItemCount(const Context& ctx, const bd::ANodesSummaryCmd& c) {
  StatisticItemCount out;
  std::mutex mu;
  std::exception_ptr first;
  // Starts fn on its own thread. An exception leaving a thread function would terminate the
  // program, so it is caught, wrapped with the step's text and stored under the lock; only the
  // first is kept. wrap and fn are copied because run may return before the thread is done with
  // them.
  auto run = [&](const char* wrap, auto fn) {
    return std::thread([&, wrap, fn] {
      try {
        try {
          fn();
        } catch (...) {
          RethrowWrapped(wrap);
        }
      } catch (...) {
        std::lock_guard lk(mu);
        if (!first) first = std::current_exception();
      }
    });
  };
  // Each thread writes its own field of out, so the counts need no lock.
  std::thread sites = run("获取站点数失败", [&] { out.Site = bigdata_.ASites(ctx, bd::TimeRange{c.Start, c.End}); });
  std::thread nodes = run("获取节点数失败", [&] { out.Node = bigdata_.ANodesSummary(ctx, c).nodes; });
  std::thread origins = run("获取源站数失败", [&] { out.Origin = origins_.Count(ctx); });
  // The joins must come before out and first are read, and before the function is left: the
  // threads use its locals, and destroying a std::thread that is still joinable terminates the
  // program.
  sites.join();
  nodes.join();
  origins.join();
  if (first) {
    // Raised again here to find its type for the log line, then passed on unchanged.
    try {
      std::rethrow_exception(first);
    } catch (const Error& e) {
      log::Error(e.LogText());
      throw;
    } catch (const std::exception& e) {
      log::Error(e.what());
      throw;
    }
  }
  return out;
}

bd::ANodesListRes StatisticAdminUsecase::NodeList(const Context& ctx, NodeListReq r) {
  // Nodes already in the command are dropped; the selection comes from NodeID or else from
  // RegionID. When both are given only NodeID counts.
  r.cmd.nodes.clear();
  if (!r.NodeID.empty()) {
    r.cmd.nodes.push_back(r.NodeID);
  } else if (!r.RegionID.empty()) {
    const int64_t region_id = convert::ParseID(r.RegionID);
    try {
      // A region id that is no number selects no node.
      if (region_id != 0)
        for (const auto& n : nodes_.GetByRegionID(ctx, region_id)) r.cmd.nodes.push_back(std::to_string(n.ID));
    } catch (...) {
      RethrowWrapped("获取节点列表失败");
    }
  }
  bd::ANodesListRes res;
  try {
    res = bigdata_.ANodeList(ctx, r.cmd);
  } catch (...) {
    RethrowWrapped("获取节点列表失败");
  }

  std::vector<snowflake::SFID> ids;
  ids.reserve(res.list.size());
  // ids runs parallel to res.list: ids[i] belongs to row i, and the last loop depends on it, so no
  // row may be skipped or reordered in between.
  for (const auto& row : res.list) ids.push_back(convert::ParseID(row.nodeId));
  std::vector<entity::Node> found;
  try {
    found = nodes_.GetUnscopedNodeListByIDs(ctx, ids);
  } catch (...) {
    RethrowWrapped("获取节点信息失败");
  }
  std::unordered_map<int64_t, const entity::Node*> by_id;
  std::vector<snowflake::SFID> region_ids;
  std::unordered_set<int64_t> seen_regions;
  for (const auto& n : found) {
    // The map points into found, which must stay unchanged while by_id is in use; region_by_id
    // depends on regions in the same way.
    by_id.emplace(n.ID, &n);
    if (seen_regions.insert(n.RegionID).second) region_ids.push_back(n.RegionID);
  }
  std::vector<entity::Region> regions;
  try {
    if (!region_ids.empty()) regions = regions_.GetUnscopedRegionListByIDs(ctx, region_ids);
  } catch (...) {
    RethrowWrapped("获取区域信息失败");
  }
  std::unordered_map<int64_t, const entity::Region*> region_by_id;
  for (const auto& g : regions) region_by_id.emplace(g.ID, &g);

  for (size_t i = 0; i < res.list.size(); ++i) {
    auto& row = res.list[i];
    // Set before the lookups, so an unknown node and a node with an unknown region both show
    // region id "0".
    row.NodeRegion = {"0", ""};
    auto it = by_id.find(ids[i]);
    if (it == by_id.end()) {
      row.NodeName.clear();
      row.NodePublicIP = {""};
      row.NodePrivateIP = {""};
      continue;
    }
    const entity::Node& n = *it->second;
    row.NodeName = n.Name;
    row.NodePublicIP = SplitComma(n.PublicIP);
    row.NodePrivateIP = SplitComma(n.PrivateIP);
    if (auto g = region_by_id.find(n.RegionID); g != region_by_id.end())
      row.NodeRegion = {std::to_string(g->second->ID), g->second->Name};
  }
  return res;
}

OriginListRes StatisticAdminUsecase::OriginList(const Context& ctx, const OriginListReq& r) {
  std::vector<snowflake::SFID> owner_ids;
  if (!r.UserName.empty()) {
    try {
      cmd::UserQueryCmd q;
      q.Keyword = r.UserName;
      q.RoleID = 2;
      q.Select = {"id"};
      for (const auto& u : users_.Query(ctx, q).list) owner_ids.push_back(u.ID);
    } catch (...) {
      RethrowWrapped("查询用户失败");
    }
    // No matching account ends the call, because empty owner_ids is also what a search by SiteID
    // alone passes to the site lookup.
    if (owner_ids.empty()) return {};
  }
  // Unset means that the origins of all sites are wanted. Once set it is not empty, as the call
  // returns earlier when no site matches.
  std::optional<std::vector<snowflake::SFID>> site_filter;
  if (!r.UserName.empty() || r.SiteID != 0) {
    std::vector<snowflake::SFID> site_ids;
    if (r.SiteID != 0) site_ids.push_back(r.SiteID);
    std::vector<snowflake::SFID> ids;
    for (const auto& s : sites_.GetByUserIDsAndSiteIDs(ctx, owner_ids, site_ids)) ids.push_back(s.ID);
    if (ids.empty()) return {};
    site_filter = std::move(ids);
  }

  cmd::DNSRecordOriginQueryCmd q;
  q.Types = {dns::Type::A, dns::Type::AAAA, dns::Type::CNAME};
  if (site_filter) q.SiteIDs = *site_filter;
  // Negative paging values are sent as 0: a Limit of -5 becomes 0, and 20 stays 20.
  q.Limit = r.Limit > 0 ? r.Limit : 0;
  q.Offset = r.Offset > 0 ? r.Offset : 0;
  q.Sort = r.Sort;
  q.Order = r.Order;
  repo::ListResult<entity::DNSRecordOrigin> page;
  try {
    page = origins_.Query(ctx, q);
  } catch (...) {
    RethrowWrapped("获取源站信息失败");
  }
  if (page.list.empty()) return {};

  std::vector<snowflake::SFID> page_site_ids;
  std::unordered_set<int64_t> seen_sites;
  // insert().second is true only the first time an id is seen, so each site is asked for once, in
  // page order.
  for (const auto& rec : page.list)
    if (seen_sites.insert(rec.SiteID).second) page_site_ids.push_back(rec.SiteID);
  std::vector<entity::Site> sites;
  try {
    sites = sites_.GetByUserIDsAndSiteIDs(ctx, {}, page_site_ids);
  } catch (...) {
    RethrowWrapped("获取站点信息失败");
  }
  std::unordered_map<int64_t, const entity::Site*> site_by_id;
  std::vector<snowflake::SFID> user_ids;
  std::unordered_set<int64_t> seen_users;
  for (const auto& s : sites) {
    site_by_id.emplace(s.ID, &s);
    if (seen_users.insert(s.UserID).second) user_ids.push_back(s.UserID);
  }
  std::unordered_map<int64_t, std::string> user_names;
  if (!user_ids.empty()) {
    try {
      cmd::UserQueryCmd q2;
      q2.IDs = user_ids;
      q2.Select = {"id", "name"};
      for (const auto& u : users_.Query(ctx, q2).list) user_names.emplace(u.ID, u.Name);
    } catch (...) {
      RethrowWrapped("获取用户信息失败");
    }
  }

  OriginListRes out;
  out.Total = page.total;
  out.List.reserve(page.list.size());
  for (const auto& rec : page.list) {
    OriginListItem item;
    const entity::Site* site = nullptr;
    if (auto it = site_by_id.find(rec.SiteID); it != site_by_id.end()) site = it->second;
    if (site)
      if (auto u = user_names.find(site->UserID); u != user_names.end()) item.UserName = u->second;
    const std::string domain = site ? site->Domain : "";
    item.Site = rec.Name == "@" ? domain : rec.Name + "." + domain;
    item.Origin = rec.Content;
    out.List.push_back(std::move(item));
  }
  return out;
}

}  // namespace qv::biz
