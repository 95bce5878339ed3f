#pragma once
// The details of a plan by kind, as stored in t_plan.f_details_json: price tiers of a flow plan,
// base unit and discounts of a bandwidth plan, the cap of a free plan.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe.hpp>

#include "pkg/jsonx/jsonx.h"

namespace qv::entity {

// Traffic x with GreaterThan < x <= LessThan (LessThan <= 0: no upper end), priced in cents per
// 2^30 bytes.
struct PlanFlowDetail {
  int64_t GreaterThan = 0;
  int64_t LessThan = 0;
  int64_t UintPrice = 0;
  bool operator==(const PlanFlowDetail&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlanFlowDetail, (), (GreaterThan, LessThan, UintPrice))

// The tiers, kept sorted by GreaterThan; stored as a JSON array.
struct PlanFlowDetails {
  std::vector<PlanFlowDetail> Tiers;

  // Sorts the tiers, then: at least one tier, no negative price, each tier but the last closed
  // (GreaterThan < LessThan), each tier but the first starting where the previous one ends.
  void Validate();
  bool operator==(const PlanFlowDetails&) const = default;
};

struct PlanBandwidthBase {
  int64_t Bandwidth = 0;  // kbps of one unit
  int64_t Time = 0;       // seconds of one period
  int64_t Price = 0;      // cents of one unit for one period
  bool operator==(const PlanBandwidthBase&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlanBandwidthBase, (), (Bandwidth, Time, Price))

// The percentage paid (Rate, 0 to 99) for a purchase of exactly ValidityPeriod seconds.
struct PlanBandwidthDiscount {
  int64_t ValidityPeriod = 0;
  int64_t Rate = 0;
  bool operator==(const PlanBandwidthDiscount&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlanBandwidthDiscount, (), (ValidityPeriod, Rate))

struct PlanBandwidthDetails {
  PlanBandwidthBase Base;
  jsonx::List<PlanBandwidthDiscount> Discounts;  // null when never given

  // Base bandwidth and time of 0 take their defaults; negative base values and prices are refused;
  // each discount period a non-negative multiple of the base time, unique, rate 0 to 99.
  void Validate();
  bool operator==(const PlanBandwidthDetails&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlanBandwidthDetails, (), (Base, Discounts))

struct PlanFreeDetails {
  int64_t Bandwidth = 0;  // kbps

  // A positive cap.
  void Validate() const;
  bool operator==(const PlanFreeDetails&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlanFreeDetails, (), (Bandwidth))

// No details, or the details of one kind.
using PlanDetails = std::variant<std::monostate, PlanFlowDetails, PlanBandwidthDetails, PlanFreeDetails>;

// The kind the details belong to (plan type 1, 2, 3), 0 for none.
int64_t KindOf(const PlanDetails& d);
// The stored JSON text; "null" for none.
std::string MarshalPlanDetails(const PlanDetails& d);
// Decodes the text as the details of `kind`, member names matched without regard to case; no
// defaults, no checks. A text that is no such document throws jsonx::DecodeError; another kind
// PlainError "套餐类型错误".
PlanDetails UnmarshalPlanDetails(int64_t kind, std::string_view json);

}  // namespace qv::entity
