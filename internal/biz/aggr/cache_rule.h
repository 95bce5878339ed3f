#pragma once
// The cache and compress rule catalogue: edits of the rows and their re-send, as "SetConfig", to
// every auto-sync node. The write and the re-send share no transaction: a failed send leaves the
// edit written. CacheRuleBase holds only references and is made per operation.
#include <memory>

#include "internal/biz/aggr/node.h"
#include "internal/model/cmd/cache_rule.h"
#include "internal/repo/cache_rule_repo.h"
#include "internal/repo/compress_rule_repo.h"

namespace qv::aggr {

class CacheRuleBase {
 public:
  CacheRuleBase(repo::CacheRuleRepo& cache_rules, repo::CompressRuleRepo& compress_rules,
                const NodeFactory& node_factory)
      : cache_rules_(cache_rules), compress_rules_(compress_rules), node_factory_(node_factory) {}

  repo::ListResult<pobj::CacheRule> Query(const Context& ctx, const cmd::CacheRuleQueryCmd& c) {
    return cache_rules_.Query(ctx, c);
  }
  std::optional<pobj::CacheRule> Get(const Context& ctx, const cmd::CacheRuleGetCmd& c) {
    return cache_rules_.Get(ctx, c.ID);
  }
  pobj::CompressRule GetCompressRuleDo(const Context& ctx, snowflake::SFID id) { return compress_rules_.Get(ctx, id); }
  repo::ListResult<pobj::CompressRule> QueryCompressRuleDo(const Context& ctx, const cmd::QueryCompressRuleCmd& c) {
    return compress_rules_.Query(ctx, c);
  }

  // ErrorData, ErrorNotExists, ErrorCacheRuleNameExist; the write; then SyncDo.
  void Update(const Context& ctx, const cmd::CacheRuleUpdateCmd& c);
  // The write, then SyncDo.
  void UpdateCompressRuleDo(const Context& ctx, const cmd::UpdateCompressRuleCmd& c);
  // "SetConfig" to each live auto-sync node in store order; none is success.
  void SyncDo(const Context& ctx);

 private:
  repo::CacheRuleRepo& cache_rules_;
  repo::CompressRuleRepo& compress_rules_;
  const NodeFactory& node_factory_;
};

class CacheRuleFactory {
 public:
  CacheRuleFactory(repo::CacheRuleRepo& cache_rules, repo::CompressRuleRepo& compress_rules,
                   const NodeFactory& node_factory)
      : cache_rules_(cache_rules), compress_rules_(compress_rules), node_factory_(node_factory) {}
  std::unique_ptr<CacheRuleBase> NewCacheRuleBase() const {
    return std::make_unique<CacheRuleBase>(cache_rules_, compress_rules_, node_factory_);
  }
  repo::CacheRuleRepo& CacheRules() const { return cache_rules_; }
  repo::CompressRuleRepo& CompressRules() const { return compress_rules_; }

 private:
  repo::CacheRuleRepo& cache_rules_;
  repo::CompressRuleRepo& compress_rules_;
  const NodeFactory& node_factory_;
};

}  // namespace qv::aggr
