/*
 * Decodes a plan's details and computes what a purchase or used traffic costs in whole cents.
 * Details must be filled before pricing, by UnmarshalDetails or the constructor, because the price
 * methods throw ErrorData when the variant holds another kind.
 */
#include "internal/model/entity/plan.h"

#include <stdexcept>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/decimal/decimal.h"
#include "pkg/log/log.h"

namespace qv::entity {

namespace {

// Traffic prices are per 2^30 bytes.
constexpr int64_t kBytesPerPriceUnit = int64_t{1} << 30;

int64_t CheckedMul(int64_t a, int64_t b) {
  int64_t out = 0;
  // The builtin returns true when the product does not fit in int64_t.
  if (__builtin_mul_overflow(a, b, &out)) {
    log::Error("套餐购买额度溢出");
    throw constant::ErrorBandwidthLine;
  }
  return out;
}

}  // namespace

void Plan::UnmarshalDetails() {
  if (ID == 0 || DetailsJSON.empty()) throw PlainError(constant::plain::PlanDetailsMissing);
  // Decoding does not run Validate, so the price methods check the base values and tiers
  // themselves. Details keeps its old value if decoding throws.
  Details = UnmarshalPlanDetails(Type, DetailsJSON);
}

cmd::ShouldPayInfo Plan::GetCosts(const cmd::GetShouldPayCmd& pay) const {
  switch (Type) {
    case constant::PlanFlow:
      return GetFlowCosts(pay.StandardUsedFlow, pay.UsedFlow);
    case constant::PlanBandwidth:
      return GetBandwidthCosts(pay.NumDays, pay.Bandwidth);
    default:
      return {};
  }
}

cmd::ShouldPayInfo Plan::GetBandwidthCosts(int64_t num_days, int64_t bandwidth) const {
  if (Type != constant::PlanBandwidth) throw PlainError(constant::plain::BandwidthBillingOnly);
  if (num_days == 0 || bandwidth == 0) throw PlainError(constant::plain::BandwidthPurchaseZero);
  const auto* d = std::get_if<PlanBandwidthDetails>(&Details);
  if (!d) {
    log::Error("套餐类型断言失敗");
    throw constant::ErrorData;
  }
  // Nothing bought or priced may be negative: a negative charge would raise a balance.
  if (num_days < 0 || bandwidth < 0) {
    log::Error("购买带宽额度或天数不能为负值");
    throw constant::ErrorBandwidthLine;
  }
  // Must precede the remainders below, which would divide by zero.
  if (d->Base.Time <= 0 || d->Base.Bandwidth <= 0 || d->Base.Price < 0) {
    log::Error("带宽套餐基础资费异常", {{"plan", ID}});
    throw constant::ErrorData;
  }
  if (num_days % d->Base.Time != 0) {
    log::Error("购买天数必须为资费标准天数的整数倍");
    throw constant::ErrorBandwidthLine;
  }
  if (bandwidth % d->Base.Bandwidth != 0) {
    log::Error("购买的带宽上限必须为资费标准带宽上限的整数倍");
    throw constant::ErrorBandwidthLine;
  }
  cmd::ShouldPayInfo out;
  // Both divisions are exact after the checks above. With a base of 2592000 seconds, 1024 kbps and
  // 5000 cents, buying 7776000 seconds of 2048 kbps gives 3 × 2 = 6 units and 30000 cents.
  out.NumPlans = CheckedMul(num_days / d->Base.Time, bandwidth / d->Base.Bandwidth);
  out.OriginAmount = CheckedMul(out.NumPlans, d->Base.Price);
  int64_t rate = 0;
  for (const auto& disc : d->Discounts)
    if (disc.ValidityPeriod == num_days) rate = disc.Rate;
  // A stored rate outside 0 to 99 would charge more than the full price or nothing sensible.
  if (rate < 0 || rate > 99) {
    log::Error("折扣设置范围0~99", {{"plan", ID}});
    throw constant::ErrorData;
  }
  // The rate is the percentage still to pay, and 0 means no discount: 30000 at 85 costs 25500, a
  // discount of 4500. The 128-bit product cannot overflow, and the division drops fractions of a
  // cent.
  out.PayableAmount =
      rate != 0 ? static_cast<int64_t>(static_cast<__int128>(out.OriginAmount) * rate / 100) : out.OriginAmount;
  out.DiscountAmount = out.OriginAmount - out.PayableAmount;
  out.DiscountRate = rate;
  return out;
}

cmd::ShouldPayInfo Plan::GetFlowCosts(int64_t standard_used_flow, int64_t use_flow) const {
  if (Type != constant::PlanFlow) throw PlainError(constant::plain::TrafficBillingOnly);
  const auto* d = std::get_if<PlanFlowDetails>(&Details);
  if (!d) {
    log::Error("类型断言失败");
    throw constant::ErrorData;
  }
  if (standard_used_flow < 0 || use_flow < 0) {
    log::Error("流量不能为负值");
    throw constant::ErrorIllegalParameter;
  }
  // A plan stored without tiers has no price to charge with.
  if (d->Tiers.empty()) {
    log::Error("套餐设置区间参数异常", {{"plan", ID}});
    throw constant::ErrorData;
  }
  const int64_t x = standard_used_flow != 0 ? standard_used_flow : use_flow;
  // Fallback when no tier matches, as for x = 0 with a first tier that starts at 0, since lower
  // bounds are exclusive.
  const PlanFlowDetail* tier = &d->Tiers.front();
  for (const auto& t : d->Tiers) {
    // A LessThan of 0 or below leaves the tier open upwards. With tiers 0 to 100 and 100 to 0, x =
    // 100 takes the first and 101 the second.
    if (t.GreaterThan < x && (t.LessThan <= 0 || x <= t.LessThan)) {
      tier = &t;
      break;
    }
  }
  if (tier->UintPrice < 0) {
    log::Error("流量单价不能为负值", {{"plan", ID}});
    throw constant::ErrorData;
  }
  cmd::ShouldPayInfo out;
  try {
    // The tier's price applies to all of use_flow, not just the part inside the tier: 1610612736
    // bytes at 25 cents are 37.5, so 38.
    out.PayableAmount =
        decimal::DecimalDivRoundWide(static_cast<__int128>(use_flow) * tier->UintPrice, kBytesPerPriceUnit, 0).IntPart();
  } catch (const std::overflow_error& e) {
    throw constant::ErrorData.WithDetail(e.what());
  }
  return out;
}

}  // namespace qv::entity
