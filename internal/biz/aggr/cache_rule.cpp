/*
 * Edits cache and compress rules, then pushes the configuration to the auto-sync nodes. Both edit
 * paths write first and end in SyncDo, which looks up the nodes afresh on each call. Plain
 * exceptions from the guarded store calls become ErrorData with the cause as detail.
 */
#include "internal/biz/aggr/cache_rule.h"

#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

std::string What(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

}  // namespace

void CacheRuleBase::Update(const Context& ctx, const cmd::CacheRuleUpdateCmd& c) {
  std::optional<pobj::CacheRule> current;
  try {
    current = cache_rules_.Get(ctx, c.ID);
  } catch (const std::exception& e) {
    throw constant::ErrorData.WithDetail(What(e));
  }
  if (!current) throw constant::ErrorNotExists;
  // A result with ID 0 means the name is free. A match with the rule's own ID is allowed, so an
  // edit can keep its name.
  auto named = cache_rules_.GetByName(ctx, c.Name);
  if (named.ID != 0 && named.ID != c.ID) throw constant::ErrorCacheRuleNameExist;
  try {
    cache_rules_.Update(ctx, c);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw constant::ErrorData.WithDetail(e.what());
  }
  SyncDo(ctx);
}

void CacheRuleBase::UpdateCompressRuleDo(const Context& ctx, const cmd::UpdateCompressRuleCmd& c) {
  compress_rules_.Update(ctx, c);
  SyncDo(ctx);
}

void CacheRuleBase::SyncDo(const Context& ctx) {
  auto node = node_factory_.NewNodeBase();
  std::vector<entity::Node> nodes;
  try {
    // Engine errors pass unchanged so callers can still tell them apart.
    nodes = node->GetAutoSyncDO(ctx);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw constant::ErrorData.WithDetail(e.what());
  }
  if (nodes.empty()) return;
  std::vector<snowflake::SFID> ids;
  ids.reserve(nodes.size());
  for (const auto& n : nodes) ids.push_back(n.ID);
  node->SyncDo(ctx, ids);
}

}  // namespace qv::aggr
