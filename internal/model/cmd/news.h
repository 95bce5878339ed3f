#pragma once
// Money sources, the message records a money movement hands to the ledger and to the notices,
// and the commands of the notice store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"

namespace qv::cmd {

using snowflake::SFID;

// The source every money movement and money notice carries.
enum CostAccessRecordSourceMsg : int16_t {
  CostAccessRecordSourceMsgRechargeUser = 1,
  CostAccessRecordSourceMsgRechargeAdmin = 2,
  CostAccessRecordSourceMsgReturn = 3,
  CostAccessRecordSourceMsgDeductionBandWidth = 4,
  CostAccessRecordSourceMsgDeductionFlow = 5,
  CostAccessRecordSourceMsgRepayment = 6,
  NewsSourceMsgNewsTypeArrears = 7,
  NewsSourceMsgNewsTypeBalanceWaring = 8,
};

// Notice kinds.
enum TitleNews : int16_t {
  NewsTypeRecharge = 1,
  NewsTypeArrears = 2,
  NewsTypeConsumption = 3,
  NewsTypeBalanceWaring = 4,
  NewsTypeRepayment = 5,
};
// "充值成功", ..., "通知信息" for any other value.
std::string TitleNewsString(int32_t kind);
// The mail category (constant::EmailTitle) of a kind.
int32_t GetEmailTitleByTitleNews(int32_t kind);
// Kind of a source; 0 for sources that give no notice.
int16_t GetNewType(int32_t source);

enum DeductionBandWidth : int16_t { DeductionBandWidthBuy = 1, DeductionBandWidthRenew = 2 };

// Times are local "YYYY-MM-DD hh:mm:ss" texts; money in cents.
struct MsgRecharge {
  std::string TimeStamp;
  int64_t Amount = 0;
  int64_t Balance = 0;
};
struct DeductionBandWidthMsg {
  std::string SiteName;
  std::string Name;
  int64_t Bandwidth = 0;  // Mbps
  int64_t Term = 0;       // days
  std::string TimeStamp;
  int16_t ConsumptionMode = 0;
  int64_t Amount = 0;
  int64_t Balance = 0;
  // The notice checks, in order.
  void validateNews() const;
};
struct DeductionFlowMsg {
  std::string SiteName;
  std::string DomainName;
  std::string TimeStampStart;
  std::string TimeStampEnd;
  int64_t Flow = 0;  // bytes
  int64_t Amount = 0;
  int64_t Balance = 0;
  void validateNews() const;
};
struct RepaymentFlowMsg {
  std::string SiteName;
  std::string TimeStamp;
  int64_t Amount = 0;
  int64_t Balance = 0;
};
struct MsgArrears {
  std::string TimeStamp;
  int64_t Amount = 0;
};
struct MsgBalanceWaring {
  std::string TimeStamp;
  int64_t Balance = 0;
  bool IsClocker = false;  // sent by the daily job
  int16_t BalanceWarnSwitch = 0;
};

// One message record, held by reference; a null pointer is a record given empty.
using MsgStruct = std::variant<std::monostate, std::shared_ptr<MsgRecharge>, std::shared_ptr<DeductionBandWidthMsg>,
                               std::shared_ptr<DeductionFlowMsg>, std::shared_ptr<RepaymentFlowMsg>,
                               std::shared_ptr<MsgArrears>, std::shared_ptr<MsgBalanceWaring>>;

template <class T>
MsgStruct Msg(T value) {
  return MsgStruct(std::make_shared<T>(std::move(value)));
}

struct NewsAddCmd {
  SFID UserID = 0;
  std::string Content;
  int16_t Type = 0;
  int16_t SendEmailNum = 0;
};

struct NewsCmd {
  SFID UserID = 0;
  int16_t Source = 0;
  ::qv::cmd::MsgStruct MsgStruct;
  // Renders the notice (text, kind, mail flag of a warning); throws the plain refusals.
  NewsAddCmd Valid() const;
};

struct NewsQueryCmd {
  SFID UserID = 0;
  std::vector<SFID> UserIDs;
  int64_t CreatedFrom = 0;
  int64_t CreatedTo = 0;
  paging::QueryBase QueryBase;
  bool IsMessage = false;
  int16_t Type = 0;
  int16_t SendEmailNumGt = 0;
};

struct NewsUpdateCmd {
  std::vector<SFID> IDs;
  std::optional<int16_t> SendEmailNum;
};

struct NewsDeleteCmd {
  SFID UserID = 0;
};

struct NewsLateByUserIDGetCmd {
  SFID UserID = 0;
  int16_t Type = 0;
};

// A byte count in units of 1024: "1023B", "1.50KB", "1024.00KB", ...
std::string GetFlowCompany(int64_t bytes);

}  // namespace qv::cmd
