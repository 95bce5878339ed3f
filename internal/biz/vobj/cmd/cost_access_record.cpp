/*
 * Maps the detailed source of a money movement to coarser source and channel codes, builds its
 * display text, and checks a finished ledger entry. The two mappers answer an unknown source with
 * 0, while Description throws. The add command's Validate works on the coarse codes, so a detailed
 * source has to go through the mappers first.
 */
#include "internal/biz/vobj/cmd/cost_access_record.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace qv::cmd {

namespace {

// Takes the payload a source requires out of the variant. An unset variant and a null pointer give
// the same error, a payload of another type a different one. The reference stays valid only while
// some shared_ptr keeps the object alive.
template <class T>
const T& Need(const MsgStruct& m) {
  if (std::holds_alternative<std::monostate>(m)) throw PlainError("描述实体不能为空");
  const auto* p = std::get_if<std::shared_ptr<T>>(&m);
  if (!p) throw PlainError("非法的来源实体");
  if (!*p) throw PlainError("描述实体不能为空");
  return **p;
}

}  // namespace

int32_t GetCostAccessSource(int32_t source) {
  switch (source) {
    case CostAccessRecordSourceMsgRechargeUser:
    case CostAccessRecordSourceMsgRechargeAdmin: return CostAccessRecordSourceRecharge;
    case CostAccessRecordSourceMsgReturn: return CostAccessRecordSourceReturn;
    // Both kinds of charge merge into one code here; Description still tells them apart.
    case CostAccessRecordSourceMsgDeductionBandWidth:
    case CostAccessRecordSourceMsgDeductionFlow: return CostAccessRecordSourceReturnDeduction;
    case CostAccessRecordSourceMsgRepayment: return CostAccessRecordSourceRepayment;
    default: return 0;
  }
}

int32_t GetRechargeRecordSource(int32_t source) {
  if (source == CostAccessRecordSourceMsgRechargeUser) return ChannelSourceUser;
  // The range test relies on the numeric order of the constants: a source inserted between these
  // two counts as an admin one.
  if (source >= CostAccessRecordSourceMsgRechargeAdmin && source <= CostAccessRecordSourceMsgRepayment)
    return ChannelSourceAdmin;
  return 0;
}

std::string CostAccessRecordCmd::Description() const {
  if (UserID == 0) throw PlainError("缺失用户信息");
  if (Amount == 0) throw PlainError("金额不能为0");
  switch (Source) {
    case CostAccessRecordSourceMsgRechargeUser: return "数字货币充值";
    case CostAccessRecordSourceMsgRechargeAdmin: return "管理员充值";
    // Both sources need the bandwidth payload and share one text: site "shop", plan "Pro",
    // bandwidth 100 and term 30 give 带宽套餐-shop-Pro-100M-30天.
    case CostAccessRecordSourceMsgReturn:
    case CostAccessRecordSourceMsgDeductionBandWidth: {
      const auto& m = Need<DeductionBandWidthMsg>(MsgStruct);
      if (m.SiteName.empty()) throw PlainError("描述站点域名不能为空");
      if (m.Name.empty()) throw PlainError("描述套餐名称不能为空");
      if (m.Bandwidth == 0) throw PlainError("带宽不能为0");
      if (m.Term == 0) throw PlainError("有效期不能为0");
      return fmt::format("带宽套餐-{}-{}-{}M-{}天", m.SiteName, m.Name, m.Bandwidth, m.Term);
    }
    case CostAccessRecordSourceMsgDeductionFlow: {
      const auto& m = Need<DeductionFlowMsg>(MsgStruct);
      if (m.SiteName.empty()) throw PlainError("描述站点域名不能为空");
      return fmt::format("流量计费-{}", m.SiteName);
    }
    case CostAccessRecordSourceMsgRepayment: {
      const auto& m = Need<RepaymentFlowMsg>(MsgStruct);
      if (m.SiteName.empty()) throw PlainError("描述站点域名不能为空");
      return fmt::format("补缴欠款-{}", m.SiteName);
    }
    default:
      throw PlainError("非法的来源渠道");
  }
}

void CostAccessRecordAddCmd::Validate() const {
  if (UserID == 0) throw PlainError("缺失用户信息");
  if (Amount == 0) throw PlainError("金额不能为0");
  if (Source < CostAccessRecordSourceRecharge || Source > CostAccessRecordSourceRepayment)
    throw PlainError("非法的入账来源");
  if (SourceChannel != ChannelSourceUser && SourceChannel != ChannelSourceAdmin)
    throw PlainError("非法的交易渠道，仅支持用户余额和管理后台");
  if (Description.empty()) throw PlainError("描述不能为空");
}

}  // namespace qv::cmd
