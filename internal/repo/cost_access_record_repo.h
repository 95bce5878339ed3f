#pragma once
// The money ledger store.
#include <memory>
#include <string>
#include <vector>

#include "internal/model/pobj/cost_access_record.h"
#include "internal/model/cmd/cost_access_record.h"
#include "internal/data/db/data.h"
#include "pkg/clock/clock.h"

namespace qv::repo {

// One group of the grouped form: the group value and the sum of each SelectSum column, in order.
struct CostAccessGroup {
  int64_t Key = 0;
  std::vector<int64_t> Sums;
};

struct CostAccessRecordQueryResult {
  std::vector<pobj::CostAccessRecord> list;  // list form
  std::vector<CostAccessGroup> groups;       // grouped form
  int64_t total = 0;
};

class CostAccessRecordRepo {
 public:
  virtual ~CostAccessRecordRepo() = default;
  virtual pobj::CostAccessRecord Add(const Context& ctx, const cmd::CostAccessRecordAddCmd& c) = 0;
  virtual CostAccessRecordQueryResult Query(const Context& ctx, cmd::CostAccessRecordQueryCmd c) = 0;
};

std::unique_ptr<CostAccessRecordRepo> NewCostAccessRecordRepo(data::Data& data, const Clock& clock);

}  // namespace qv::repo
