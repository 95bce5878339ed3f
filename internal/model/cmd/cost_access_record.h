#pragma once
// Commands of the money ledger and the mapping of money sources to its columns.
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/paging/paging.h"
#include "internal/model/cmd/news.h"

namespace qv::cmd {

// Stored ledger sources.
enum CostAccessRecordSource : int32_t {
  CostAccessRecordSourceRecharge = 1,
  CostAccessRecordSourceReturn = 2,
  CostAccessRecordSourceReturnDeduction = 3,
  CostAccessRecordSourceRepayment = 4,
};
enum ChannelSource : int32_t { ChannelSourceUser = 1, ChannelSourceAdmin = 2 };
enum RechargeMode : int32_t { RechargeModeCurrency = 1, RechargeModeAdmin = 2 };

// The three mappings of a message source; 0 for a source outside the ledger.
int32_t GetCostAccessSource(int32_t source);
int32_t GetRechargeRecordSource(int32_t source);  // also the channel

struct CostAccessRecordCmd {
  SFID UserID = 0;
  int64_t Amount = 0;
  int64_t ActualAmount = 0;
  int64_t SurplusBalance = 0;
  int16_t Source = 0;
  ::qv::cmd::MsgStruct MsgStruct;
  // Checks the command and builds the ledger description.
  std::string Description() const;
};

struct CostAccessRecordAddCmd {
  SFID UserID = 0;
  int64_t Amount = 0;
  int64_t ActualAmount = 0;
  int64_t SurplusBalance = 0;
  int32_t Source = 0;
  int32_t SourceChannel = 0;
  std::string Description;
  void Validate() const;
};

struct CostAccessRecordQueryCmd {
  paging::QueryBase QueryBase;
  SFID UserID = 0;
  int64_t DateFrom = 0;
  int64_t DataTo = 0;
  std::string Keyword;
  int64_t ActualAmountMin = 0;
  int64_t ActualAmountMax = 0;
  std::string GroupBy;
  std::vector<std::string> SelectSum;
  bool IsBalance = false;
  int32_t Source = 0;
  std::string Description;
};

struct CostAccessSumTotal {
  int64_t RechargeAmount = 0;
  int64_t ActualConsumptionAmount = 0;
  int64_t ConsumptionAmount = 0;
  int64_t RefundAmount = 0;
  int64_t RepaymentAmount = 0;
};

}  // namespace qv::cmd
