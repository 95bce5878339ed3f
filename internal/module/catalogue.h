#pragma once
// The cache and compress rules and their admin routes; edits reach the nodes through the node
// aggregate.
#include <memory>

#include "internal/biz/aggr/cache_rule.h"
#include "internal/biz/cache_rule_usecase.h"
#include "internal/module/module.h"
#include "internal/repo/cache_rule_repo.h"
#include "internal/repo/compress_rule_repo.h"
#include "internal/service/admin/cache_rule_service.h"

namespace qv::module {

struct Edge;

// Members in build order: later ones use earlier ones and are destroyed first.
struct Catalogue final : Module {
  static constexpr std::string_view kName = "catalogue";
  using Needs = std::tuple<Edge>;
  explicit Catalogue(Builder<Catalogue>& b);

  repo::CacheRuleRepo& cache_rules() const { return *cache_rules_; }
  biz::CacheRuleUseCase& uc() const { return *uc_; }

 private:
  std::unique_ptr<repo::CacheRuleRepo> cache_rules_;
  std::unique_ptr<repo::CompressRuleRepo> compress_rules_;
  std::unique_ptr<aggr::CacheRuleFactory> factory_;
  std::unique_ptr<biz::CacheRuleUseCase> uc_;
  std::unique_ptr<service::admin::CacheRuleService> admin_rules_;
};

}  // namespace qv::module
