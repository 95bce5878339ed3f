/*
 * Carries out node operations across the database, the region's DNS records and the node agent.
 * Creation, update and deletion change the node row and its A records in one transaction, so a DNS
 * failure thrown inside it also undoes the row. Instructions such as purging, start and stop,
 * upgrading and syncing first load the nodes through Lookup and then pass them to the messenger.
 * SyncDo also serves creation and update, which call it after their transaction because it reads
 * the stored row. Most steps log the detailed cause and throw a general error in its place.
 */
#include "internal/biz/aggr/node.h"

#include <set>
#include <unordered_set>

#include "internal/constant/texts/errors.h"
#include "internal/model/pobj/cache_rule.h"
#include "internal/model/pobj/compress_rule.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

// The text the client sees for an error.
std::string Text(const std::exception& e) { return e.what(); }

// Log lines get the fuller text that an Error carries for this purpose; other exceptions have only
// what().
std::string LogText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

// Splits a list and drops empty entries, so "a,,b" gives "a" and "b". DNS contents are built from
// this, which keeps a stray separator from becoming a record without an address.
std::vector<std::string> Items(std::string_view list) {
  std::vector<std::string> out;
  for (auto& item : cmd::SplitList(list))
    if (!item.empty()) out.push_back(std::move(item));
  return out;
}

// Returns an empty string when the list has no usable entry.
std::string FirstItem(std::string_view list) {
  auto items = Items(list);
  return items.empty() ? std::string() : items.front();
}

}  // namespace

// The lists "jpg,png" and "png,css" give jpg, png, css. The set decides what is new while the
// vector keeps the order; insert copies the string, so it can still be moved into the result
// afterwards.
std::vector<std::string> CacheFileTypes(const std::vector<std::string>& suffix_lists) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& list : suffix_lists)
    for (auto& ext : cmd::SplitList(list))
      if (seen.insert(ext).second) out.push_back(std::move(ext));
  return out;
}

// ---- checks

void NodeBase::checkNodeName(const Context& ctx, const std::string& name) {
  // The repository answers a missing row with ID 0 instead of an exception, a convention the other
  // lookups here rely on too.
  if (d_.nodes.GetByName(ctx, name).ID != 0) throw constant::ErrorNodeNameExist;
}

void NodeBase::checkNodePublicIP(const Context& ctx, const std::string& list, SFID own_id) {
  for (const auto& item : cmd::SplitList(list)) {
    if (!cmd::CanonicalIP(item)) throw constant::ErrorIpAddr;
    // The node's own row may already hold the new list: it must not hide another holder.
    if (d_.nodes.QueryIP(ctx, item, own_id).ID != 0) throw constant::ErrorNodePublicIpExist;
  }
}

void NodeBase::checkNodePrivateIP(const Context& ctx, const std::string& list, SFID own_id) {
  for (const auto& item : cmd::SplitList(list)) {
    // Empty entries are passed over here but not in the public check, so a node may go without a
    // private address.
    if (item.empty()) continue;
    if (!cmd::CanonicalIP(item)) throw constant::ErrorIpAddr;
    // The node's own row may already hold the new list: it must not hide another holder.
    if (d_.nodes.QueryIP(ctx, item, own_id).ID != 0) throw constant::ErrorNodePublicIpExist;
  }
}

void NodeBase::createNodeHandle(const Context& ctx, const cmd::CreateNodeCmd& c) {
  checkNodeName(ctx, c.Name);
  // A new node has no row yet, so 0 stands for no row to exclude.
  checkNodePublicIP(ctx, c.PublicIP, 0);
  checkNodePrivateIP(ctx, c.PrivateIP, 0);
}

// Fills the command's defaults from the stored default row and also generates the ID of the node
// to come. A failed read and a missing row give different errors.
void NodeBase::setNodeDefault(const Context& ctx, cmd::CreateNodeCmd& c) {
  entity::NodeDefault row;
  try {
    row = d_.node_defaults.Get(ctx, {});
  } catch (const std::exception& e) {
    log::Error("读取节点默认配置失败", {{"err", LogText(e)}});
    throw constant::ErrorData;
  }
  if (row.ID == 0) throw constant::ErrorNotExists;
  c.NodeDefault = cmd::NodeDefaultUpdateCmd{
      .ID = snowflake::Generate(), .MemoryUsage = row.MemoryUsage, .DiskUsage = row.Ratio, .DiskPath = row.DiskPath};
}

// ---- life cycle

entity::Node NodeBase::CreateDo(const Context& request, const DNSFactory& dnsf, cmd::CreateNodeCmd c,
                               Context* after_agent) {
  // The checks on name and addresses come first, so a command that fails them never reaches the
  // agent.
  createNodeHandle(request, c);
  setNodeDefault(request, c);
  // Available only after setNodeDefault has generated it. The agent is told this ID before any row
  // exists, and SyncDo later looks the row up by it.
  const SFID id = c.NodeDefault.ID;
  auto region = d_.regions.Get(request, cmd::GetRegionCmd{c.RegionID});
  if (region.ID == 0) throw constant::ErrorRegionNotFound;
  // Worked out before the agent call, so a region whose label cannot be derived fails while
  // nothing has been touched.
  const std::string label = region.GetRegionTRD();

  // The agent is set up before anything is written: a refused or silent agent leaves no row and
  // no record behind, and no transaction waits on it. Its call has bounds of its own; the steps
  // after it keep the time the request had left before it.
  const auto left = request.Remaining();
  // Only the first public address is used to reach the agent, although all of them become A
  // records below.
  d_.ats.ConnectionConfig(request, id, FirstItem(c.PublicIP));
  // With 10 seconds left and an agent that takes 8, the later steps still get 10 seconds rather
  // than 2. A request without a deadline is used as it is.
  const Context ctx = left ? request.Detached().WithTimeout(*left) : request;
  // Handed out before the transaction starts, so the caller has it even when a later step throws.
  if (after_agent) *after_agent = ctx;

  entity::Node node;
  d_.data.ExecTx(ctx, [&](const Context& tx) {
    node = d_.nodes.Create(tx, c);
    try {
      dnsf.NewLinkBase().AddWithMultiContents(tx, cmd::DNSRecordLinkAddWithMultiContents{.Type = dns::Type::A,
                                                                                        .Name = label,
                                                                                        .Domain = region.Domain,
                                                                                        .TTL = 1,
                                                                                        .Contents = Items(c.PublicIP)});
    } catch (const std::exception& e) {
      // The cause goes to the log only. The error thrown next leaves the lambda, so the row
      // created above is not kept.
      log::Error("添加节点A记录失败", {{"node", id}, {"err", LogText(e)}});
      throw constant::ErrorRegionHandle;
    }
  });

  // The row is already committed here, since SyncDo must find it. A failure is reported but the
  // node remains, and the throw skips the DumpSite step below.
  if (c.SyncMethod == cmd::kSyncMethodAuto) {
    try {
      SyncDo(ctx, {id});
    } catch (const std::exception& e) {
      log::Error(std::string("节点新增成功，但自动同步配置失败:") + LogText(e));
      throw constant::plain::Format<constant::plain::NodeCreatedSyncFailed>(Text(e));
    }
  }
  try {
    d_.ats.DumpSite(ctx, {node});
  } catch (const std::exception& e) {
    throw PlainError(constant::ErrorDumpSiteFail.message() + ":" + Text(e));
  }
  return node;
}

// Updates the row first and then brings DNS in line, comparing the command with a snapshot taken
// before the change. An empty address list or a region ID of 0 means that field stays as it is.
void NodeBase::UpdateNodeDo(const Context& ctx, const DNSFactory& dnsf, const cmd::UpdateNodeCmd& c) {
  auto before = d_.nodes.Get(ctx, c.ID);
  if (before.ID == 0) throw constant::ErrorNodeNotExist;
  d_.data.ExecTx(ctx, [&](const Context& tx) {
    d_.nodes.Update(tx, c);
    // Tracks the addresses the DNS records hold at this point. When one command changes both
    // addresses and region, the address step runs first and the region step must move the new
    // list, not the one in the snapshot.
    std::string current = before.PublicIP;
    if (!c.PublicIP.empty() && c.PublicIP != before.PublicIP) {
      checkNodePublicIP(tx, c.PublicIP, c.ID);
      UpdateNodePublicIPHandle(tx, dnsf, before, c.PublicIP);
      current = c.PublicIP;
    }
    if (!c.PrivateIP.empty() && c.PrivateIP != before.PrivateIP) checkNodePrivateIP(tx, c.PrivateIP, c.ID);
    if (c.RegionID != 0 && c.RegionID != before.RegionID) UpdateNodeRegionHandle(tx, dnsf, before, c, current);
  });
  // Either the old or the new setting is enough, so a node being switched away from automatic is
  // still pushed once with this update.
  if (before.IsAutoSync == cmd::kSyncMethodAuto || c.SyncMethod == cmd::kSyncMethodAuto) {
    try {
      SyncDo(ctx, {c.ID});
    } catch (const std::exception& e) {
      log::Error(std::string("节点更新成功，但自动同步配置失败:") + LogText(e));
      // The update has been committed by now, so this error reports a failed push and not a failed
      // change.
      throw constant::ErrorSyncNodeFail;
    }
  }
}

// Rewrites the region's whole address set. Peer addresses go into both lists and are thus removed
// and added again: with peer address P and a change from A to B, del is P, A and add is P, B. The
// net effect is that B replaces A.
void NodeBase::UpdateNodePublicIPHandle(const Context& tx, const DNSFactory& dnsf, const entity::Node& before,
                                        const std::string& new_list) {
  auto nodes = d_.nodes.GetByRegionID(tx, before.RegionID);
  std::vector<std::string> del, add;
  for (const auto& n : nodes) {
    // The row was updated earlier in this transaction and may already hold the new list. Counting
    // it as a peer would put the new addresses among those to delete and add them twice.
    if (n.ID == before.ID) continue;
    for (auto& ip : Items(n.PublicIP)) {
      del.push_back(ip);
      add.push_back(ip);
    }
  }
  // The old addresses can come only from the snapshot, as the row no longer has them.
  for (auto& ip : Items(before.PublicIP)) del.push_back(std::move(ip));
  for (auto& ip : Items(new_list)) add.push_back(std::move(ip));
  auto region = d_.regions.Get(tx, cmd::GetRegionCmd{before.RegionID});
  std::string label;
  try {
    // Label and DNS failures end in the same error for the caller; the log line is what tells them
    // apart.
    label = region.GetRegionTRD();
  } catch (const std::exception& e) {
    log::Error("GetTRD error: " + LogText(e));
    throw constant::ErrorNodeRegionCname;
  }
  try {
    dnsf.NewLinkBase().UpdateNodePublicIP(
        tx, cmd::DNSUpdateNodePublicIPCmd{.Domain = {label, region.Domain}, .AddIPs = add, .DelIPs = del});
  } catch (const std::exception& e) {
    log::Error("UpdateNodePublicIP error: " + LogText(e));
    throw constant::ErrorNodeRegionCname;
  }
}

// Moves the node's A records from the old region's name to the new one. Both regions must exist
// and both labels must be derivable before DNS is touched.
void NodeBase::UpdateNodeRegionHandle(const Context& tx, const DNSFactory& dnsf, const entity::Node& before,
                                      const cmd::UpdateNodeCmd& c, const std::string& current_list) {
  auto label_of = [](const entity::Region& r) {
    try {
      return r.GetRegionTRD();
    } catch (const std::exception& e) {
      log::Error("GetTRD error: " + LogText(e));
      throw constant::ErrorNodeRegionCname;
    }
  };
  auto old_region = d_.regions.Get(tx, cmd::GetRegionCmd{before.RegionID});
  if (old_region.ID == 0) throw constant::ErrorRegionNotFound;
  const std::string old_label = label_of(old_region);
  // A region with sites refuses to let a node go even when other nodes remain there, which is
  // stricter than the rule in DeleteDo.
  if (!d_.sites.GetByRegionID(tx, before.RegionID).empty()) throw constant::ErrorNodeHasSite;
  auto new_region = d_.regions.Get(tx, cmd::GetRegionCmd{c.RegionID});
  if (new_region.ID == 0) throw constant::ErrorRegionNotFound;
  const std::string new_label = label_of(new_region);
  try {
    // The node's addresses as they stand now: an address change in the same update has already
    // rewritten them under the old name.
    dnsf.NewLinkBase().UpdateNodeRegion(tx, cmd::DNSUpdateNodeRegionCmd{.SrcRegion = {old_label, old_region.Domain},
                                                                       .DstRegion = {new_label, new_region.Domain},
                                                                       .IPs = Items(current_list)});
  } catch (const std::exception& e) {
    log::Error("UpdateNodeRegion error: " + LogText(e));
    throw constant::ErrorNodeRegionCname;
  }
}

// Region, label and addresses are read before the row is deleted, because the DNS removal needs
// them afterwards.
void NodeBase::DeleteDo(const Context& ctx, SFID id, const DNSFactory& dnsf) {
  auto node = d_.nodes.Get(ctx, id);
  if (node.ID == 0) throw constant::ErrorNodeNotFound;
  auto region = d_.regions.Get(ctx, cmd::GetRegionCmd{node.RegionID});
  const std::string label = region.GetRegionTRD();
  auto peers = d_.nodes.GetByRegionID(ctx, node.RegionID);
  // Deletion is refused only for the last node of a region that still has sites; with a second
  // node present it goes ahead.
  if (peers.size() == 1 && peers.front().ID == id && !d_.sites.GetByRegionID(ctx, node.RegionID).empty())
    throw constant::ErrorNodeDeleteIsUsed;
  d_.data.ExecTx(ctx, [&](const Context& tx) {
    d_.nodes.Delete(tx, id);
    try {
      dnsf.NewLinkBase().Delete(tx, cmd::DNSRecordLinkDelCmd{
                                       .Type = dns::Type::A, .Name = label, .Domain = region.Domain, .Contents = Items(node.PublicIP)});
    } catch (const std::exception& e) {
      log::Error("删除节点A记录失败", {{"node", id}, {"err", LogText(e)}});
      // Thrown inside the transaction, so a node whose records could not be removed keeps its row.
      throw constant::ErrorDeleteNodeCallDns;
    }
  });
}

// ---- instructions

std::vector<entity::Node> NodeBase::Lookup(const Context& ctx, const std::vector<SFID>& ids,
                                           std::vector<std::string> columns) {
  // IDs without a live row are simply missing from the result, and each caller decides whether
  // that matters.
  cmd::QueryNodeCmd q;
  q.Select = std::move(columns);
  q.IDs = ids;
  return d_.nodes.Query(ctx, q).list;
}

void NodeBase::ClearCacheDo(const Context& ctx, const std::vector<SFID>& ids) {
  auto nodes = Lookup(ctx, ids, {"f_id", "f_public_ip"});
  // Fails only when none of the IDs was found; a partly matching list goes on with the nodes that
  // exist.
  if (nodes.empty()) throw constant::ErrorNodeNotExist;
  try {
    d_.ats.CacheClearNode(ctx, nodes);
  } catch (const std::exception& e) {
    log::Error("清除节点缓存失败", {{"err", LogText(e)}});
    throw constant::ErrorExecNode;
  }
}

void NodeBase::ChangeStatusDo(const Context& ctx, const std::vector<SFID>& ids, int16_t is_start) {
  auto nodes = Lookup(ctx, ids, {"f_id", "f_public_ip"});
  if (nodes.empty()) throw constant::ErrorNodeNotExist;
  try {
    d_.ats.ChangeStatus(ctx, nodes, is_start);
  } catch (const std::exception& e) {
    log::Error("启停节点失败", {{"is_start", is_start}, {"err", LogText(e)}});
    throw constant::ErrorExecNode;
  }
}

void NodeBase::UpgradeDo(const Context& ctx, const std::vector<SFID>& ids, SFID version_id,
                         const std::string& upgrade_type, const std::string& file_path) {
  auto nodes = Lookup(ctx, ids, {"f_id", "f_public_ip"});
  if (nodes.empty()) throw constant::ErrorNodeNotExist;
  // Not wrapped as in the two methods above, so the messenger's own error reaches the caller
  // unchanged.
  d_.ats.Upgrade(ctx, nodes,
                 cmd::UpgradeNodeCmd{.IDs = ids, .VersionID = version_id, .UpgradeType = upgrade_type, .FileDir = file_path});
}

// Builds the full configuration for the nodes and sends it in one call at the end, so a rule that
// cannot be read stops the push before any node is contacted.
void NodeBase::SyncDo(const Context& ctx, const std::vector<SFID>& ids) {
  auto nodes = Lookup(ctx, ids,
                      {"f_id", "f_region_id", "f_public_ip", "f_private_ip", "f_memory_usage", "f_disk_path", "f_disk_ratio"});
  // Stricter than the other instructions: comparing sizes catches unknown IDs and repeated ones,
  // since {7, 7} finds one row for two IDs.
  if (nodes.empty() || nodes.size() != ids.size()) throw constant::ErrorParamIllegal;

  auto db = d_.data.DB(ctx);
  std::vector<pobj::CacheRule> cache_rules;
  try {
    cache_rules = db.Find<pobj::CacheRule>({}, {.sort = {"f_created_at"}, .order = "desc"}, {"f_id", "f_suffix_type"});
  } catch (const std::exception& e) {
    log::Error("读取缓存规则失败", {{"err", LogText(e)}});
    throw constant::ErrorGetCacheRule;
  }
  // Having no cache rules counts as a failure, the same as a failed read, so nodes are not sent an
  // empty list of file types.
  if (cache_rules.empty()) throw constant::ErrorGetCacheRule;
  std::vector<pobj::CompressRule> compress_rules;
  try {
    compress_rules = db.Find<pobj::CompressRule>({}, {.sort = {"f_created_at"}, .order = "desc"});
  } catch (const std::exception& e) {
    log::Error(constant::ErrorGetCompressRule.message(), {{"err", LogText(e)}});
    throw constant::ErrorGetCompressRule;
  }
  if (compress_rules.empty()) {
    // The query succeeded, so no handler has logged anything yet.
    log::Error(constant::ErrorGetCompressRule.message());
    throw constant::ErrorGetCompressRule;
  }

  // All cache rules contribute, newest first, and an extension named by several rules keeps the
  // place given by the newest.
  std::vector<std::string> suffixes;
  for (const auto& r : cache_rules) suffixes.push_back(r.SuffixType);
  const auto types = CacheFileTypes(suffixes);
  // Only the most recently created compress rule takes effect, which depends on the descending
  // sort of the query above.
  const auto& compress = compress_rules.front();
  entity::CompressOptions options{.compress_level = compress.CompressLevel,
                                  .max = compress.CompressSizeMax,
                                  .min = compress.CompressSizeMin,
                                  .compress_type = Items(compress.CompressType)};
  for (auto& n : nodes) {
    // Scaled by 100 on the loaded copies only, so 1 goes out as 100 while the stored value stays
    // unscaled. The result fits int16_t for stored values up to 327.
    n.MemoryUsage = static_cast<int16_t>(n.MemoryUsage * 100);
    n.DiskRatio = static_cast<int16_t>(n.DiskRatio * 100);
    n.CacheFileType = types;
    n.PublicIPArray = cmd::SplitList(n.PublicIP);
    n.PrivateIPArray = cmd::SplitList(n.PrivateIP);
    n.Compress = options;
  }
  d_.ats.Sync(ctx, nodes);
}

std::vector<entity::Node> NodeBase::GetNodeListByRegionID(const Context& ctx, SFID region_id) {
  return d_.nodes.GetByRegionID(ctx, region_id);
}

}  // namespace qv::aggr
