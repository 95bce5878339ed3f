#pragma once
// The platform-wide compress rules ("t_compress_rule"); store failures are ErrorData.
#include <memory>

#include "internal/model/pobj/compress_rule.h"
#include "internal/model/cmd/cache_rule.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"
#include "pkg/clock/clock.h"

namespace qv::repo {

class CompressRuleRepo {
 public:
  virtual ~CompressRuleRepo() = default;
  // The live row, or a rule with id 0.
  virtual pobj::CompressRule Get(const Context& ctx, snowflake::SFID id) = 0;
  // All live rows counted, then one page; no sort lists newest first.
  virtual ListResult<pobj::CompressRule> Query(const Context& ctx, const cmd::QueryCompressRuleCmd& c) = 0;
  // Writes the fields given (non-empty, non-zero) of the live row, and always its update time.
  virtual void Update(const Context& ctx, const cmd::UpdateCompressRuleCmd& c) = 0;
};

std::unique_ptr<CompressRuleRepo> NewCompressRuleRepo(data::Data& data, const Clock& clock);

}  // namespace qv::repo
