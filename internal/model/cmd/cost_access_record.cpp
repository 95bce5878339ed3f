/*
 * Maps the source of a balance message to ledger codes, builds the Chinese description of an
 * entry, and checks an entry before it is added. The two mapping functions answer 0 for a source
 * they don't know, and Validate refuses that 0 both as Source and as SourceChannel. Description
 * picks the message type that belongs to the source and reads it through Need, so source and
 * message must agree. Refusals are thrown as PlainError.
 */
#include "internal/model/cmd/cost_access_record.h"

#include <fmt/format.h>

#include "internal/constant/plain_errors.h"
#include "pkg/errors/error.h"

namespace qv::cmd {

namespace {

// Gives the message as a T, which stays valid while the variant keeps holding that shared_ptr.
template <class T>
const T& Need(const MsgStruct& m) {
  // Tested before the type, since otherwise a message that was never set would be reported as one
  // of the wrong type.
  if (std::holds_alternative<std::monostate>(m)) throw PlainError(constant::plain::EntityEmpty);
  const auto* p = std::get_if<std::shared_ptr<T>>(&m);
  if (!p) throw PlainError(constant::plain::SourceEntityInvalid);
  // The right type may still hold a null shared_ptr, which counts as empty too.
  if (!*p) throw PlainError(constant::plain::EntityEmpty);
  return **p;
}

}  // namespace

int32_t GetCostAccessSource(int32_t source) {
  switch (source) {
    case CostAccessRecordSourceMsgRechargeUser:
    case CostAccessRecordSourceMsgRechargeAdmin: return CostAccessRecordSourceRecharge;
    case CostAccessRecordSourceMsgReturn: return CostAccessRecordSourceReturn;
    case CostAccessRecordSourceMsgDeductionBandWidth:
    case CostAccessRecordSourceMsgDeductionFlow: return CostAccessRecordSourceReturnDeduction;
    case CostAccessRecordSourceMsgRepayment: return CostAccessRecordSourceRepayment;
    default: return 0;
  }
}

int32_t GetRechargeRecordSource(int32_t source) {
  if (source == CostAccessRecordSourceMsgRechargeUser) return ChannelSourceUser;
  // Relies on the numeric order of the message sources: a new value placed between these two ends
  // would count as an admin channel.
  if (source >= CostAccessRecordSourceMsgRechargeAdmin && source <= CostAccessRecordSourceMsgRepayment)
    return ChannelSourceAdmin;
  return 0;
}

std::string CostAccessRecordCmd::Description() const {
  if (UserID == 0) throw PlainError(constant::plain::UserInfoMissing);
  if (Amount == 0) throw PlainError(constant::plain::AmountZero);
  switch (Source) {
    case CostAccessRecordSourceMsgRechargeUser: return "数字货币充值";
    case CostAccessRecordSourceMsgRechargeAdmin: return "管理员充值";
    // A return is described from the same message type as a bandwidth deduction, so it has to
    // carry a DeductionBandWidthMsg.
    case CostAccessRecordSourceMsgReturn:
    case CostAccessRecordSourceMsgDeductionBandWidth: {
      const auto& m = Need<DeductionBandWidthMsg>(MsgStruct);
      if (m.SiteName.empty()) throw PlainError(constant::plain::SiteDomainEmpty);
      if (m.Name.empty()) throw PlainError(constant::plain::PlanNameEmpty);
      if (m.Bandwidth == 0) throw PlainError(constant::plain::BandwidthZero);
      if (m.Term == 0) throw PlainError(constant::plain::ValidityZero);
      // Site example.com, plan Basic, bandwidth 100 and term 30 give
      // "带宽套餐-example.com-Basic-100M-30天".
      return fmt::format("带宽套餐-{}-{}-{}M-{}天", m.SiteName, m.Name, m.Bandwidth, m.Term);
    }
    case CostAccessRecordSourceMsgDeductionFlow: {
      const auto& m = Need<DeductionFlowMsg>(MsgStruct);
      if (m.SiteName.empty()) throw PlainError(constant::plain::SiteDomainEmpty);
      return fmt::format("流量计费-{}", m.SiteName);
    }
    case CostAccessRecordSourceMsgRepayment: {
      const auto& m = Need<RepaymentFlowMsg>(MsgStruct);
      if (m.SiteName.empty()) throw PlainError(constant::plain::SiteDomainEmpty);
      return fmt::format("补缴欠款-{}", m.SiteName);
    }
    default:
      throw PlainError(constant::plain::SourceChannelInvalid);
  }
}

void CostAccessRecordAddCmd::Validate() const {
  if (UserID == 0) throw PlainError(constant::plain::UserInfoMissing);
  if (Amount == 0) throw PlainError(constant::plain::AmountZero);
  // The stored sources run from 1 to 4 without a gap, so two comparisons cover them.
  if (Source < CostAccessRecordSourceRecharge || Source > CostAccessRecordSourceRepayment)
    throw PlainError(constant::plain::IncomeSourceInvalid);
  if (SourceChannel != ChannelSourceUser && SourceChannel != ChannelSourceAdmin)
    throw PlainError(constant::plain::TxChannelInvalid);
  if (Description.empty()) throw PlainError(constant::plain::DescriptionEmpty);
}

}  // namespace qv::cmd
