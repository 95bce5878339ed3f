/*
 * Declares one class that takes a context and a command struct per call, returns a response struct
 * from reads and nothing from updates, and reports failure by exception.
 */
#pragma once
// The cache and compress rule catalogue behind the admin routes.
#include "internal/biz/aggr/cache_rule.h"
#include "internal/biz/res/cache_rule.h"

namespace qv::biz {

class CacheRuleUseCase {
 public:
  explicit CacheRuleUseCase(const aggr::CacheRuleFactory& factory) : factory_(factory) {}

  res::CacheRuleQueryRes Query(const Context& ctx, const cmd::CacheRuleQueryCmd& c);
  res::CacheRuleGetRes Get(const Context& ctx, const cmd::CacheRuleGetCmd& c);
  void Update(const Context& ctx, const cmd::CacheRuleUpdateCmd& c);
  res::GetCompressRuleRes GetCompressRule(const Context& ctx, const cmd::GetCompressRuleCmd& c);
  void UpdateCompressRule(const Context& ctx, const cmd::UpdateCompressRuleCmd& c);
  res::QueryCompressRuleRes QueryCompressRule(const Context& ctx, const cmd::QueryCompressRuleCmd& c);

 private:
  // Borrowed, not owned: the factory must outlive this object.
  const aggr::CacheRuleFactory& factory_;
};

}  // namespace qv::biz
