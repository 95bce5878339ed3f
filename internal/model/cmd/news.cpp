/*
 * Turns a money movement into a notice with its text, kind and mail flag. NewsCmd::Valid picks a
 * branch by Source, takes the matching record out of the variant through Need, checks it and only
 * then formats the text. Source and the record type must therefore agree, and the first failed
 * check throws before a notice is returned. Amounts stay in cents until Money writes them. The
 * title and mail category functions are separate lookups on the notice kind, with a general
 * fallback.
 */
#include "internal/model/cmd/news.h"

#include <fmt/format.h>

#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "pkg/decimal/decimal.h"
#include "pkg/errors/error.h"

namespace qv::cmd {

namespace {

// Dividing by 100 and printing two decimals turns 12345 into "123.45" and 5 into "0.05".
std::string Money(int64_t cents) { return fmt::format("{:.2f}", static_cast<double>(cents) / 100); }

std::string CurrencyWord() { return std::string(constant::SystemCurrencyText(constant::Currency())); }

// The record of type T the source needs: "非法的来源实体" for another type or none, "描述实体不能为空"
// for a record given empty.
template <class T>
const T& Need(const MsgStruct& m) {
  // get_if gives null when the variant holds another type, including the empty monostate. That is
  // a different refusal from a pointer of the right type that is itself null, so the two tests
  // can't be merged.
  const auto* p = std::get_if<std::shared_ptr<T>>(&m);
  if (!p) throw PlainError(constant::plain::SourceEntityInvalid);
  if (!*p) throw PlainError(constant::plain::EntityEmpty);
  // The reference points into the record owned by the variant and is valid only while that record
  // is held.
  return **p;
}

}  // namespace

std::string TitleNewsString(int32_t kind) {
  switch (kind) {
    case NewsTypeRecharge: return "充值成功";
    case NewsTypeArrears: return "欠费通知";
    case NewsTypeConsumption: return "消费通知";
    case NewsTypeBalanceWaring: return "费用预警";
    case NewsTypeRepayment: return "补缴通知";
    default: return "通知信息";
  }
}

int32_t GetEmailTitleByTitleNews(int32_t kind) {
  switch (kind) {
    case NewsTypeRecharge: return constant::EmailTitleNewsTypeRecharge;
    case NewsTypeArrears: return constant::EmailTitleNewsTypeArrears;
    case NewsTypeConsumption: return constant::EmailTitleNewsTypeConsumption;
    case NewsTypeBalanceWaring: return constant::EmailTitleNewsTypeBalanceWaring;
    // A repayment notice has no case of its own and takes the general category, as an unknown kind
    // does.
    default: return constant::EmailTitleNewsType;
  }
}

int16_t GetNewType(int32_t source) {
  switch (source) {
    case CostAccessRecordSourceMsgRechargeUser:
    case CostAccessRecordSourceMsgRechargeAdmin: return NewsTypeRecharge;
    case CostAccessRecordSourceMsgDeductionBandWidth:
    case CostAccessRecordSourceMsgDeductionFlow: return NewsTypeConsumption;
    case CostAccessRecordSourceMsgRepayment: return NewsTypeRepayment;
    case NewsSourceMsgNewsTypeArrears: return NewsTypeArrears;
    case NewsSourceMsgNewsTypeBalanceWaring: return NewsTypeBalanceWaring;
    // CostAccessRecordSourceMsgReturn ends here too, so a refund has no notice kind.
    default: return 0;
  }
}

void DeductionBandWidthMsg::validateNews() const {
  if (SiteName.empty()) throw PlainError(constant::plain::SiteDomainEmpty);
  if (Name.empty()) throw PlainError(constant::plain::PlanNameEmpty);
  if (Bandwidth == 0) throw PlainError(constant::plain::BandwidthZero);
  if (Term == 0) throw PlainError(constant::plain::ValidityZero);
  if (TimeStamp.empty()) throw PlainError(constant::plain::BusinessTimeMissing);
  // Valid relies on this test, since it words every mode other than buying as a renewal.
  if (ConsumptionMode != DeductionBandWidthBuy && ConsumptionMode != DeductionBandWidthRenew)
    throw PlainError(constant::plain::DeductMethodInvalid);
  if (Amount <= 0) throw PlainError(constant::plain::DeductAmountZero);
}

void DeductionFlowMsg::validateNews() const {
  if (SiteName.empty()) throw PlainError(constant::plain::SiteDomainEmpty);
  if (TimeStampStart.empty() || TimeStampEnd.empty()) throw PlainError(constant::plain::BusinessTimeMissing);
  // The two times are compared as texts, so only an identical start and end count as an empty
  // span.
  if (TimeStampStart == TimeStampEnd) throw PlainError(constant::plain::BusinessTimeSpanEmpty);
  if (Flow <= 0) throw PlainError(constant::plain::TrafficUsedZero);
  if (Amount <= 0) throw PlainError(constant::plain::DeductAmountZero);
}

NewsAddCmd NewsCmd::Valid() const {
  // An unknown source sets Type to 0 here, but that value is not returned because the switch then
  // throws in its default branch.
  NewsAddCmd out{.UserID = UserID, .Type = GetNewType(Source)};
  // Read once, so the amount and the balance in one text carry the same currency word.
  const std::string cur = CurrencyWord();
  switch (Source) {
    case CostAccessRecordSourceMsgRechargeUser:
    case CostAccessRecordSourceMsgRechargeAdmin: {
      // Inside this class MsgStruct names the member, which hides the variant type of the same
      // name.
      const auto& m = Need<MsgRecharge>(MsgStruct);
      if (m.TimeStamp.empty()) throw PlainError(constant::plain::BusinessTimeMissing);
      // The unit is cents, so the smallest recharge accepted is 0.01, and zero or negative amounts
      // are refused.
      if (m.Amount < 1) throw PlainError(constant::plain::RechargeAmountZero);
      out.Content = fmt::format("您在{}充值{}{}成功，当前账户余额{}{}", m.TimeStamp, Money(m.Amount), cur,
                                Money(m.Balance), cur);
      break;
    }
    case CostAccessRecordSourceMsgDeductionBandWidth: {
      const auto& m = Need<DeductionBandWidthMsg>(MsgStruct);
      m.validateNews();
      const char* mode = m.ConsumptionMode == DeductionBandWidthBuy ? "购买" : "续费";
      // The nested format builds the plan part: name "A", bandwidth 100 and term 30 give
      // "A-100M-30天".
      out.Content = fmt::format("您在{}，{}{}成功，消费{}{}，当前账户余额{}{}", m.TimeStamp, mode,
                                fmt::format("{}-{}M-{}天", m.Name, m.Bandwidth, m.Term), Money(m.Amount), cur,
                                Money(m.Balance), cur);
      break;
    }
    case CostAccessRecordSourceMsgDeductionFlow: {
      const auto& m = Need<DeductionFlowMsg>(MsgStruct);
      m.validateNews();
      out.Content = fmt::format("您的{}站点在{}-{}，消耗{}流量，消费{}{}，当前账户余额{}{}", m.SiteName, m.TimeStampStart,
                                m.TimeStampEnd, GetFlowCompany(m.Flow), Money(m.Amount), cur, Money(m.Balance), cur);
      break;
    }
    case CostAccessRecordSourceMsgRepayment: {
      const auto& m = Need<RepaymentFlowMsg>(MsgStruct);
      if (m.TimeStamp.empty()) throw PlainError(constant::plain::BusinessTimeMissing);
      if (m.Amount < 1) throw PlainError(constant::plain::RepayAmountZero);
      out.Content = fmt::format("您的{}站点在{}补缴欠款{}{}，当前账户余额{}{}", m.SiteName, m.TimeStamp, Money(m.Amount),
                                cur, Money(m.Balance), cur);
      break;
    }
    case NewsSourceMsgNewsTypeArrears: {
      const auto& m = Need<MsgArrears>(MsgStruct);
      if (m.TimeStamp.empty()) throw PlainError(constant::plain::BusinessTimeMissing);
      if (m.Amount < 1) throw PlainError(constant::plain::ArrearsAmountZero);
      out.Content = fmt::format("您的账户在{}已欠费，欠费{}{}，欠费后用户可能无法正常访问您的域名，请及时充值", m.TimeStamp,
                                Money(m.Amount), cur);
      break;
    }
    case NewsSourceMsgNewsTypeBalanceWaring: {
      const auto& m = Need<MsgBalanceWaring>(MsgStruct);
      if (m.TimeStamp.empty()) throw PlainError(constant::plain::BusinessTimeMissing);
      // The balance has no range check and is printed as it stands, a negative one with its sign.
      out.Content = fmt::format("您的账户在{}已达预警值，当前账户余额{}{}，欠费后用户可能无法正常访问您的域名，请及时充值",
                                m.TimeStamp, Money(m.Balance), cur);
      // This is the one branch that sets the mail flag; the other notices keep the default 0. A
      // switch value other than 1 also gives 0.
      out.SendEmailNum = m.BalanceWarnSwitch == 1 ? 1 : 0;
      break;
    }
    default:
      // Reached by the refund source as well as by numbers outside the enum.
      throw PlainError(constant::plain::SourceChannelInvalid);
  }
  return out;
}

std::string GetFlowCompany(int64_t b) {
  // Negative counts also end here and print as plain bytes with their sign.
  if (b < 1024) return fmt::format("{}B", b);
  struct Unit {
    int shift;
    const char* name;
  };
  // Ordered from the largest unit down, so the first one that fits is the one to use; another
  // order would print large counts in a smaller unit.
  static constexpr Unit kUnits[] = {{60, "EB"}, {50, "PB"}, {40, "TB"}, {30, "GB"}, {20, "MB"}, {10, "KB"}};
  for (const auto& u : kUnits) {
    // The 64-bit one is needed because shifting a plain int by 40 or more is undefined.
    if (b >= (int64_t{1} << u.shift)) {
      // The unit is chosen before rounding, so 1048575 bytes stay in KB: the quotient is about
      // 1023.999 and prints as "1024.00KB", not "1.00MB". 1536 bytes give "1.50KB".
      double q = decimal::DecimalChuNN(static_cast<double>(b), static_cast<double>(int64_t{1} << u.shift),
                                       u.shift == 60 ? 2 : 3);
      return fmt::format("{:.2f}{}", q, u.name);
    }
  }
  return fmt::format("{}B", b);
}

}  // namespace qv::cmd
