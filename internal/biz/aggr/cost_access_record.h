#pragma once
// The money ledger aggregate: one ledger row per money movement, and the totals per source.
#include <memory>

#include "internal/repo/cost_access_record_repo.h"

namespace qv::aggr {

class CostAccessRecordBase {
 public:
  explicit CostAccessRecordBase(repo::CostAccessRecordRepo& repo) : repo_(repo) {}
  // Checks the command, builds the description, maps the source; inside the caller's transaction.
  pobj::CostAccessRecord Add(const Context& ctx, const cmd::CostAccessRecordCmd& c);
  cmd::CostAccessSumTotal GetCostAccessRecordTotal(const Context& ctx);

 private:
  repo::CostAccessRecordRepo& repo_;
};

class ConstAccessFactory {
 public:
  explicit ConstAccessFactory(repo::CostAccessRecordRepo& repo) : repo_(repo) {}
  std::unique_ptr<CostAccessRecordBase> NewConstAccessBase() { return std::make_unique<CostAccessRecordBase>(repo_); }
  repo::CostAccessRecordRepo& Repo() { return repo_; }

 private:
  repo::CostAccessRecordRepo& repo_;
};

}  // namespace qv::aggr
