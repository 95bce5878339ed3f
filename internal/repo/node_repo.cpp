/*
 * Keeps the registry of nodes in the database and their latest report and heartbeat in memory,
 * where a restart loses them. Report and Heartbeat first pass CheckSender, which compares the
 * caller's address with those stored for the node, and then write to the maps under one lock;
 * GetAtsInfo reads both maps under the same lock, shared. Database calls are made outside that
 * lock, so a slow query doesn't hold up telemetry. Lookups of a single node return a default
 * entity when nothing matches.
 */
#include "internal/repo/node_repo.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;

entity::Node Entity(std::optional<pobj::Node> row) { return row ? entity::Node(std::move(*row)) : entity::Node(); }

std::vector<entity::Node> Entities(std::vector<pobj::Node> rows) {
  std::vector<entity::Node> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.emplace_back(std::move(r));
  return out;
}

// True when the address is an item of the list, both compared in canonical form.
bool ListHolds(std::string_view list, const std::string& canonical) {
  if (list.empty()) return false;
  for (const auto& item : cmd::SplitList(list)) {
    // An item that isn't a valid address is passed over, so one bad entry doesn't hide the good
    // ones after it.
    auto c = cmd::CanonicalIP(item);
    if (c && *c == canonical) return true;
  }
  return false;
}

class nodeRepo final : public NodeRepo {
 public:
  nodeRepo(data::Data& d, const Clock& clock) : data_(d), clock_(clock) {}

  entity::Node Create(const Context& ctx, cmd::CreateNodeCmd c) override {
    c.Validate();
    pobj::Node n;
    n.ID = c.NodeDefault.ID;
    n.RegionID = c.RegionID;
    n.Name = c.Name;
    n.PublicIP = c.PublicIP;
    n.PrivateIP = c.PrivateIP;
    n.IsAutoSync = c.SyncMethod;
    // A usage that isn't given is stored as 0.
    n.MemoryUsage = static_cast<int16_t>(c.NodeDefault.MemoryUsage.value_or(0));
    n.DiskRatio = static_cast<int16_t>(c.NodeDefault.DiskUsage.value_or(0));
    n.DiskPath = c.NodeDefault.DiskPath;
    data_.DB(ctx).Insert(n);
    return entity::Node(std::move(n));
  }

  void DelAtsInfo(const std::vector<snowflake::SFID>& ids) override {
    std::unique_lock lk(mu_);
    // Drops the report and leaves the heartbeat, but GetAtsInfo returns nothing for the node until
    // a new report arrives.
    for (auto id : ids) reports_.erase(id);
  }

  void Delete(const Context& ctx, snowflake::SFID id) override {
    cmd::CheckRequiredID(id);
    // The row goes first: if the database call throws, the node is still registered and keeps its
    // telemetry.
    data_.DB(ctx).DeleteById<pobj::Node>(id);
    // Only live nodes keep telemetry, so the maps stay as large as the registry.
    std::unique_lock lk(mu_);
    reports_.erase(id);
    heartbeats_.erase(id);
  }

  entity::Node Get(const Context& ctx, snowflake::SFID id) override {
    cmd::CheckRequiredID(id);
    return Entity(data_.DB(ctx).Get<pobj::Node>(id));
  }

  entity::NodeTelemetry GetAtsInfo(snowflake::SFID id) override {
    std::shared_lock lk(mu_);
    entity::NodeTelemetry t;
    auto r = reports_.find(id);
    // A heartbeat without a report is not shown; the result stays empty.
    if (r == reports_.end()) return t;
    t.Report = r->second;
    if (auto h = heartbeats_.find(id); h != heartbeats_.end()) t.Heartbeat = h->second;
    return t;
  }

  std::vector<entity::Node> GetAutoSync(const Context& ctx) override {
    return Entities(data_.DB(ctx).Find<pobj::Node>(Where("f_is_auto_sync = ?", cmd::kSyncMethodAuto)));
  }

  entity::Node GetByName(const Context& ctx, std::string_view name) override {
    return Entity(data_.DB(ctx).First<pobj::Node>(Where("f_name = ?", name)));
  }

  std::vector<entity::Node> GetByRegionID(const Context& ctx, snowflake::SFID region_id) override {
    return Entities(data_.DB(ctx).Find<pobj::Node>(Where("f_region_id = ?", region_id)));
  }

  std::vector<entity::Node> GetByRegionIDs(const Context& ctx, const std::vector<snowflake::SFID>& ids) override {
    // No ids means no nodes, answered without a query.
    if (ids.empty()) return {};
    return Entities(data_.DB(ctx).Find<pobj::Node>(Where("f_region_id IN ?", ids)));
  }

  std::vector<entity::Node> GetUnscopedNodeListByIDs(const Context& ctx,
                                                     const std::vector<snowflake::SFID>& ids) override {
    if (ids.empty()) return {};
    // Unscoped includes soft-deleted nodes, so records that still refer to a removed node can be
    // resolved.
    return Entities(data_.DB(ctx).Unscoped().Find<pobj::Node>(Where("f_id IN ?", ids)));
  }

  void Heartbeat(const Context& ctx, const cmd::HeartbeatNodeCmd& c, std::string_view caller_ip) override {
    if (c.Id == 0) throw constant::ErrorReportParam;
    CheckSender(ctx, c.Id, caller_ip);
    std::unique_lock lk(mu_);
    // The time comes from this server's clock, and a new heartbeat replaces the one before.
    heartbeats_[c.Id] = cmd::HeartbeatNodeCmd{c.Id, clock_.NowUnix()};
  }

  ListResult<entity::Node> Query(const Context& ctx, const cmd::QueryNodeCmd& c) override {
    c.Validate();
    const auto& f = c.PageFilter;
    Cond where;
    if (!c.IDs.empty()) where.And(Where("f_id IN ?", c.IDs));
    if (!f.Keyword.empty()) where.And(LikeKeyword(pobj::Node::Table(), "f_name", f.Keyword));
    if (f.CreatedFrom != 0) where.And(Where("f_created_at >= ?", f.CreatedFrom));
    if (f.CreatedTo != 0) where.And(Where("f_created_at <= ?", f.CreatedTo));
    if (f.RegionId != 0) where.And(Where("f_region_id = ?", f.RegionId));
    data::Paging p;
    // A negative offset or limit is treated as 0.
    p.offset = f.Offset > 0 ? f.Offset : 0;
    p.limit = f.Limit > 0 ? f.Limit : 0;
    if (!f.Sort.empty()) {
      p.sort = {"f_" + f.Sort};
      // A given column sorts ascending unless told otherwise. Without a column the newest nodes
      // come first, and a given Order is ignored.
      p.order = f.Order.empty() ? "asc" : f.Order;
    } else {
      p.sort = {"f_created_at"};
      p.order = "desc";
    }
    auto page = data_.DB(ctx).List<pobj::Node>(where, p, c.Select);
    return {Entities(std::move(page.list)), page.total};
  }

  entity::Node QueryIP(const Context& ctx, std::string_view address, snowflake::SFID except) override {
    if (address.empty()) return {};
    auto canonical = cmd::CanonicalIP(address);
    // An address that can't be parsed matches nothing and raises no error.
    if (!canonical) return {};
    // Lists are short and kept as entered: compared item by item in memory.
    auto rows = data_.DB(ctx).Find<pobj::Node>({}, {.sort = {"f_id"}, .order = "asc"}, {"f_id", "f_public_ip", "f_private_ip"});
    // The rows come in id order, so the lowest matching id wins. They hold just three columns,
    // which is why the hit is read again in full through Get. `except` lets a node being edited
    // keep its own address.
    for (const auto& r : rows)
      if (r.ID != except && (ListHolds(r.PublicIP, *canonical) || ListHolds(r.PrivateIP, *canonical)))
        return Get(ctx, r.ID);
    return {};
  }

  void Report(const Context& ctx, const cmd::ReportNodeCmd& c, std::string_view caller_ip) override {
    if (c.Id == 0) throw constant::ErrorReportParam;
    CheckSender(ctx, c.Id, caller_ip);
    cmd::ReportNodeCmd r = c;
    // Whatever upload time the node sent is replaced by this server's clock. The copy is made
    // before the lock is taken, which keeps the locked part short.
    r.UploadTime = clock_.NowUnix();
    std::unique_lock lk(mu_);
    reports_[c.Id] = std::move(r);
  }

  entity::Node Update(const Context& ctx, cmd::UpdateNodeCmd c) override {
    c.Validate();
    std::vector<Assign> set;
    // Collects what is being written, not the stored node: a field that isn't changed stays at its
    // default in the result, and the row isn't read back.
    entity::Node out;
    // The inner assignment fills the result and yields the value for the SQL in one step, so the
    // two can't differ.
    if (!c.Name.empty()) set.emplace_back("f_name", out.Name = c.Name);
    if (!c.PublicIP.empty()) set.emplace_back("f_public_ip", out.PublicIP = c.PublicIP);
    if (!c.PrivateIP.empty()) set.emplace_back("f_private_ip", out.PrivateIP = c.PrivateIP);
    if (!c.DiskPath.empty()) set.emplace_back("f_disk_path", out.DiskPath = c.DiskPath);
    if (c.RegionID != 0) set.emplace_back("f_region_id", out.RegionID = c.RegionID);
    if (c.SyncMethod != 0) set.emplace_back("f_is_auto_sync", out.IsAutoSync = c.SyncMethod);
    // Unset and 0 both leave the stored value alone.
    if (c.MemoryUsage.value_or(0) != 0)
      set.emplace_back("f_memory_usage", out.MemoryUsage = static_cast<int16_t>(*c.MemoryUsage));
    if (c.DiskUsage.value_or(0) != 0)
      set.emplace_back("f_disk_ratio", out.DiskRatio = static_cast<int16_t>(*c.DiskUsage));
    out.UpdatedAt = clock_.NowUnix();
    data_.DB(ctx).UpdateWhere<pobj::Node>(Where("f_id = ?", c.ID), set);
    return out;
  }

 private:
  // A live node whose stored addresses hold the caller's address.
  void CheckSender(const Context& ctx, snowflake::SFID id, std::string_view caller_ip) {
    auto canonical = cmd::CanonicalIP(caller_ip);
    auto node = data_.DB(ctx).Get<pobj::Node>(id);
    // An unknown node, an unreadable address and a foreign address raise the same error; the
    // latter two are also logged.
    if (!node) throw constant::ErrorReportParam;
    // Either list may hold the address, so a node can report over its public or its private
    // network.
    if (!canonical || (!ListHolds(node->PublicIP, *canonical) && !ListHolds(node->PrivateIP, *canonical))) {
      log::Warn("节点上报地址不符", {{"node", id}, {"ip", caller_ip}});
      throw constant::ErrorReportParam;
    }
  }

  data::Data& data_;
  const Clock& clock_;
  std::shared_mutex mu_;  // one lock over both maps
  // One entry per node id, so memory grows with the number of nodes and not with the number of
  // reports.
  std::unordered_map<snowflake::SFID, cmd::ReportNodeCmd> reports_;
  std::unordered_map<snowflake::SFID, cmd::HeartbeatNodeCmd> heartbeats_;
};

}  // namespace

// The column name goes into the SQL text, so it must be one of the table's own; any other is a
// programming mistake and throws logic_error. The keyword itself is bound as a value.
data::Cond LikeKeyword(const data::Table& table, std::string_view column, std::string_view keyword) {
  bool known = false;
  for (const auto& c : table.columns) known = known || c.name == column;
  if (!known) throw std::logic_error("sql: " + std::string(column) + " is not a column of " + table.name);
  std::string pattern = "%";
  for (char ch : keyword) {
    // "!" is the escape character and is doubled to stand for itself, while "%" and "_" keep their
    // LIKE meaning: "a_b!" becomes "%a_b!!%".
    if (ch == '!') pattern += '!';
    pattern += ch;
  }
  pattern += '%';
  return Cond::FromTrusted(std::string(column) + " LIKE ? ESCAPE '!'", {data::Value(std::move(pattern))});
}

std::unique_ptr<NodeRepo> NewNodeRepo(data::Data& data, const Clock& clock) {
  return std::make_unique<nodeRepo>(data, clock);
}

}  // namespace qv::repo
