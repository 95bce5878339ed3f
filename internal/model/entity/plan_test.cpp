// Prices of the three kinds, the details checks and the stored details documents.
#include "internal/model/entity/plan.h"

#include <limits>

#include <gtest/gtest.h>

#include "internal/model/entity/site_testing.h"

namespace qv::entity {
namespace {

using testing::Thrown;
// The literal is widened before the shift, so products such as 20 * GiB are computed in 64 bits.
constexpr int64_t GiB = int64_t{1} << 30;
// 30 × 86400 seconds. The NumDays values below are multiples of it, so despite the name they count
// seconds.
constexpr int64_t kMonth = 2592000;

// The tiers go in as given: building the plan neither sorts nor checks them. The refusal cases
// depend on that to price an empty list and a negative price.
Plan FlowPlan(std::vector<PlanFlowDetail> tiers) {
  pobj::Plan r;
  r.ID = 1;
  r.Type = 1;
  return Plan(r, PlanFlowDetails{std::move(tiers)});
}

Plan BandwidthPlan(PlanBandwidthBase base, std::vector<PlanBandwidthDiscount> discounts = {}) {
  pobj::Plan r;
  r.ID = 2;
  r.Type = 2;
  return Plan(r, PlanBandwidthDetails{base, discounts});
}

// The site total selects one tier and the whole used amount is charged at that tier's price, with
// no split across tiers: 11 GiB with no total costs 11 × 40 = 440, not 10 × 50 + 40 = 540. The
// cent amount is rounded to the nearest, so 0.4 gives 0 and 0.8 gives 1.
TEST(PlanCosts, FlowTiersAndRounding) {
  // (0, 10 GiB] at 50, (10 GiB, open) at 40.
  auto p = FlowPlan({{0, 10 * GiB, 50}, {10 * GiB, 0, 40}});
  struct Case {
    int64_t standard, used, want;
  } cases[] = {
      {10 * GiB, GiB, 50},         // a boundary belongs to the lower tier
      {10 * GiB + 1, GiB, 40},     // one byte more: the second tier
      {0, GiB, 50},                // no site total: the used amount selects
      {0, 11 * GiB, 440},          //   ... the second tier
      {20 * GiB, 0, 0},            // nothing used costs nothing
      {20 * GiB, GiB / 100, 0},    // 0.4 cent
      {20 * GiB, GiB / 50, 1},     // 0.8 cent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.standard) + "/" + std::to_string(c.used));
    // Comparing the whole result also proves that a flow charge leaves the other fields at their
    // defaults.
    auto info = p.GetCosts({.StandardUsedFlow = c.standard, .UsedFlow = c.used});
    EXPECT_EQ(info, (cmd::ShouldPayInfo{.PayableAmount = c.want}));
  }
  // Half a cent at 1 cent per GiB.
  auto cent = FlowPlan({{0, 0, 1}});
  // 536870912 is 2^29, exactly half a GiB: half a cent rounds up, and one byte less rounds down to
  // 0.
  EXPECT_EQ(cent.GetFlowCosts(0, 536870912).PayableAmount, 1);
  EXPECT_EQ(cent.GetFlowCosts(0, 536870911).PayableAmount, 0);
  // Above a closed last tier, and at the first tier's lower bound: the first tier.
  auto closed = FlowPlan({{0, GiB, 10}, {GiB, 2 * GiB, 5}});
  // 3 GiB lies in neither (0, 1 GiB] nor (1 GiB, 2 GiB], so the used GiB costs 10 and not the 5 of
  // the nearer last tier.
  EXPECT_EQ(closed.GetFlowCosts(3 * GiB, GiB).PayableAmount, 10);
  // The lower bound is exclusive: a total of exactly 1 GiB is not inside the tier, yet its price
  // of 7 applies through the fallback.
  EXPECT_EQ(FlowPlan({{GiB, 0, 7}, }).GetFlowCosts(GiB, GiB).PayableAmount, 7);
  // The product of bytes and price is taken in 128 bits.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // kMax × 1024 is just under 2^73. Divided by 2^30 it falls a fraction short of 2^43, so the
  // integer quotient is one too low and rounding adds the 1.
  EXPECT_EQ(FlowPlan({{0, 0, 1024}}).GetFlowCosts(0, kMax).PayableAmount, kMax / (int64_t{1} << 20) + 1);
}

// Two error names keep the causes apart: ErrorIllegalParameter for a negative argument, ErrorData
// for stored details that cannot be priced.
TEST(PlanCosts, FlowRefusals) {
  auto p = FlowPlan({{0, 0, 50}});
  EXPECT_EQ(Thrown([&] { p.GetFlowCosts(0, -1); }), "ErrorIllegalParameter");
  EXPECT_EQ(Thrown([&] { p.GetFlowCosts(-5, 1); }), "ErrorIllegalParameter");
  EXPECT_EQ(Thrown([&] { FlowPlan({}).GetFlowCosts(0, 1); }), "ErrorData");
  EXPECT_EQ(Thrown([&] { FlowPlan({{0, 0, -3}}).GetFlowCosts(0, GiB); }), "ErrorData");
  EXPECT_EQ(Thrown([&] { BandwidthPlan({1024, kMonth, 1}).GetFlowCosts(0, 1); }), "plain:非流量计费不得调用此方法");
  auto wrong = FlowPlan({});
  // The row still says type 1 while the variant now holds another kind; the mismatch has to
  // surface as ErrorData, not as a bad variant access.
  wrong.Details = PlanFreeDetails{5};
  EXPECT_EQ(Thrown([&] { wrong.GetFlowCosts(0, 1); }), "ErrorData");
  // A free plan costs nothing.
  pobj::Plan free_row;
  free_row.Type = 3;
  EXPECT_EQ(Plan(free_row, PlanFreeDetails{10}).GetCosts({.UsedFlow = GiB, .NumDays = kMonth}), cmd::ShouldPayInfo{});
}

// Units are whole periods times whole bandwidth steps. In the first row 3 periods × 2 steps = 6
// units, 6 × 10000 = 60000 cents, 80 percent of that is 48000 to pay and 12000 is the discount. A
// discount applies when its period equals the purchased one; 24 months does not inherit the
// 12-month rate.
TEST(PlanCosts, BandwidthPurchases) {
  auto p = BandwidthPlan({1024, kMonth, 10000}, {{3 * kMonth, 80}, {6 * kMonth, 0}, {12 * kMonth, 50}});
  struct Case {
    int64_t days, bandwidth;
    cmd::ShouldPayInfo want;
  } cases[] = {
      {3 * kMonth, 2048, {6, 60000, 48000, 12000, 80}},
      {kMonth, 1024, {1, 10000, 10000, 0, 0}},
      {6 * kMonth, 1024, {6, 60000, 60000, 0, 0}},    // a rate of 0 is no discount
      {24 * kMonth, 1024, {24, 240000, 240000, 0, 0}},  // longer than every discount
      {12 * kMonth, 3072, {36, 360000, 180000, 180000, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.days) + "/" + std::to_string(c.bandwidth));
    EXPECT_EQ(p.GetCosts({.NumDays = c.days, .Bandwidth = c.bandwidth}), c.want);
  }
  // Integer percentages truncate toward zero: 333 × 50 / 100 = 166.
  auto odd = BandwidthPlan({1024, kMonth, 333}, {{kMonth, 50}});
  EXPECT_EQ(odd.GetBandwidthCosts(kMonth, 1024).PayableAmount, 166);
  // The discount is the total less the truncated payable amount, 333 - 166 = 167, so both parts
  // still add up to 333.
  EXPECT_EQ(odd.GetBandwidthCosts(kMonth, 1024).DiscountAmount, 167);
}

// Both amounts must be whole multiples of the base: kMonth + 1 leaves a second over, and 1000 is
// no multiple of 1024. In the last row the count of about 3.56e12 periods × 1000 steps still fits
// in 64 bits; multiplying by 10000 cents is what overflows.
TEST(PlanCosts, BandwidthRefusals) {
  auto p = BandwidthPlan({1024, kMonth, 10000});
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t days, bandwidth;
    const char* want;
  } cases[] = {
      {kMonth + 1, 1024, "ErrorBandwidthLine"},
      {kMonth, 1000, "ErrorBandwidthLine"},
      {0, 1024, "plain:购买带宽额度或天数不能为0"},
      {kMonth, 0, "plain:购买带宽额度或天数不能为0"},
      {-kMonth, 1024, "ErrorBandwidthLine"},   // would be a negative charge
      {kMonth, -1024, "ErrorBandwidthLine"},
      {-kMonth, -1024, "ErrorBandwidthLine"},  // negative times negative
      {kMonth * (kMax / kMonth), 1024000, "ErrorBandwidthLine"},  // does not fit in cents
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.days) + "/" + std::to_string(c.bandwidth));
    EXPECT_EQ(Thrown([&] { p.GetBandwidthCosts(c.days, c.bandwidth); }), c.want);
  }
  // Units whose product overflows.
  auto big = BandwidthPlan({1, 1, 1});
  // Here the unit count itself overflows, before any price: (2^62 - 1) × 4 is close to 2^64.
  EXPECT_EQ(Thrown([&] { big.GetBandwidthCosts(kMax / 2, 4); }), "ErrorBandwidthLine");
  // A stored plan with a negative unit is not priced.
  EXPECT_EQ(Thrown([&] { BandwidthPlan({-1024, -kMonth, 100}).GetBandwidthCosts(-kMonth, -1024); }),
            "ErrorBandwidthLine");
  // A valid purchase against a negative base reports the stored data. The case above reports the
  // purchase although its base is negative too, so the arguments take precedence.
  EXPECT_EQ(Thrown([&] { BandwidthPlan({-1024, kMonth, 100}).GetBandwidthCosts(kMonth, 1024); }), "ErrorData");
  EXPECT_EQ(Thrown([&] { BandwidthPlan({1024, kMonth, -100}).GetBandwidthCosts(kMonth, 1024); }), "ErrorData");
  EXPECT_EQ(Thrown([&] { FlowPlan({{0, 0, 1}}).GetBandwidthCosts(kMonth, 1024); }), "plain:仅限带宽计费调用此方法");
}

// The gap row fails because the first tier ends at 10 and the next starts at 12. An upper end of
// -1 counts as open just as 0 does, but is accepted in the last tier alone.
TEST(PlanDetailsCheck, Tiers) {
  struct Case {
    std::vector<PlanFlowDetail> tiers;
    const char* want;
  } cases[] = {
      {{{10, 0, 1}, {0, 10, 2}}, ""},  // sorted first
      {{{0, 10, 1}, {10, 20, 2}, {20, -1, 3}}, ""},
      {{{5, 0, 1}}, ""},
      {{}, "plain:套餐设置区间参数异常"},
      {{{0, 0, 1}, {10, 0, 2}}, "plain:套餐设置区间参数异常"},  // an open tier that is not the last
      {{{0, 10, 1}, {12, 0, 2}}, "plain:套餐设置非闭合区间"},
      {{{0, 10, -1}}, "ErrorIllegalParameter"},
  };
  for (auto& c : cases) {
    // Validate sorts in place, so it works on a copy and a failure message prints the tiers as the
    // row gives them.
    PlanFlowDetails d{c.tiers};
    EXPECT_EQ(Thrown([&] { d.Validate(); }), c.want) << jsonx::ToJson(c.tiers);
  }
  PlanFlowDetails d{{{10, 0, 1}, {0, 10, 2}}};
  d.Validate();
  // The sorted order stays in the object: the tier from 0, given second, is now first.
  EXPECT_EQ(d.Tiers.front().GreaterThan, 0);
}

// Period 0 passes as a multiple of the base time, and rates 0 and 99 are the accepted ends.
// -kMonth divides evenly but is refused for its sign, with the same message as a period that
// leaves a remainder.
TEST(PlanDetailsCheck, BandwidthBaseAndDiscounts) {
  struct Case {
    PlanBandwidthDetails d;
    const char* want;
  } cases[] = {
      {{{0, 0, 0}, {}}, ""},
      {{{1024, kMonth, 1}, {{0, 10}, {kMonth, 99}, {12 * kMonth, 0}}}, ""},
      {{{1024, kMonth, -1}, {}}, "plain:带宽套餐价格不允许为负值"},
      {{{-1024, kMonth, 1}, {}}, "ErrorIllegalParameter"},
      {{{1024, -kMonth, 1}, {}}, "ErrorIllegalParameter"},
      {{{1024, kMonth, 1}, {{kMonth + 1, 10}}}, "plain:有效期设置需满足基础资费的整数倍"},
      {{{1024, kMonth, 1}, {{-kMonth, 10}}}, "plain:有效期设置需满足基础资费的整数倍"},
      {{{1024, kMonth, 1}, {{kMonth, 10}, {kMonth, 20}}}, "plain:折扣时间不允许重复"},
      {{{1024, kMonth, 1}, {{kMonth, 100}}}, "plain:折扣设置范围0~99"},
      {{{1024, kMonth, 1}, {{kMonth, -1}}}, "plain:折扣设置范围0~99"},
  };
  // The rows are taken by non-const reference because Validate may write defaults into them.
  for (auto& c : cases) EXPECT_EQ(Thrown([&] { c.d.Validate(); }), c.want) << jsonx::ToJson(c.d);
  PlanBandwidthDetails d;
  d.Validate();
  // Bandwidth and time are filled in, while a price of 0 is left alone.
  EXPECT_EQ(d.Base, (PlanBandwidthBase{1024, kMonth, 0}));
  // Unlike the base bandwidth above, a free plan's 0 has no default to take and is refused.
  EXPECT_EQ(Thrown([] { PlanFreeDetails{0}.Validate(); }), "plain:免费套餐需设置带宽限制");
  EXPECT_EQ(Thrown([] { PlanFreeDetails{-1}.Validate(); }), "plain:免费套餐需设置带宽限制");
}

TEST(PlanDetailsDocument, WrittenExactlyReadWithoutCase) {
  PlanBandwidthDetails b{{1024, kMonth, 10000}, {}};
  EXPECT_EQ(MarshalPlanDetails(b), R"({"Base":{"Bandwidth":1024,"Time":2592000,"Price":10000},"Discounts":null})");
  b.Discounts = {{7776000, 80}};
  // The text does not say which kind it holds, so the reader must pass the same kind that was
  // written.
  EXPECT_EQ(std::get<PlanBandwidthDetails>(UnmarshalPlanDetails(2, MarshalPlanDetails(b))), b);
  EXPECT_EQ(MarshalPlanDetails(PlanFlowDetails{{{0, 10, 5}}}), R"([{"GreaterThan":0,"LessThan":10,"UintPrice":5}])");
  EXPECT_EQ(MarshalPlanDetails(PlanFreeDetails{10240}), R"({"Bandwidth":10240})");
  // The empty braces make the variant hold std::monostate.
  EXPECT_EQ(MarshalPlanDetails({}), "null");

  auto flow = UnmarshalPlanDetails(1, R"([{"greaterthan":0,"LESSTHAN":10,"uintPrice":5}])");
  EXPECT_EQ(std::get<PlanFlowDetails>(flow), (PlanFlowDetails{{{0, 10, 5}}}));
  // Price is missing and stays 0, and nothing is validated while decoding.
  auto bw = UnmarshalPlanDetails(2, R"({"base":{"bandwidth":1,"TIME":2},"discounts":[{"validityperiod":2,"rate":5}]})");
  EXPECT_EQ(std::get<PlanBandwidthDetails>(bw), (PlanBandwidthDetails{{1, 2, 0}, {{2, 5}}}));
  EXPECT_EQ(std::get<PlanFreeDetails>(UnmarshalPlanDetails(3, R"({"bandwidth":7})")).Bandwidth, 7);

  // The text is valid JSON; the kind alone causes the refusal.
  EXPECT_EQ(Thrown([] { UnmarshalPlanDetails(4, "{}"); }), "plain:套餐类型错误");
  EXPECT_THROW(UnmarshalPlanDetails(3, R"({"Bandwidth":"x"})"), jsonx::DecodeError);
  pobj::Plan r;
  r.Type = 3;
  r.DetailsJSON = R"({"Bandwidth":7})";
  Plan no_id(r);
  // The type and text would decode, as the kind 3 case above shows, but a row whose ID was not set
  // is refused.
  EXPECT_EQ(Thrown([&] { no_id.UnmarshalDetails(); }), "plain:不存在套餐细则");
}

}  // namespace
}  // namespace qv::entity
