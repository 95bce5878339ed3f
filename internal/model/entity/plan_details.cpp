/*
 * Decodes, checks and encodes the details of the three plan kinds, which share one variant.
 * Decoding chooses the type by the given kind and first normalises the case of member names;
 * encoding chooses by what the variant holds. Validate is a separate step for the caller, and for
 * two kinds it may change the details by sorting tiers or filling in defaults.
 */
#include "internal/model/entity/plan_details.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/json.hpp>

#include "internal/constant/texts/errors.h"
#include "internal/constant/errors.h"
#include "internal/model/entity/plan_constant.h"
#include "internal/constant/plain_errors.h"

namespace qv::entity {

namespace {

// A details member missing from this list is matched only in the case it was written in.
constexpr std::array<std::string_view, 10> kMemberNames = {
    "GreaterThan", "LessThan", "UintPrice", "Base", "Discounts", "Bandwidth", "Time", "Price", "ValidityPeriod", "Rate"};

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative char values.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Renames members that match a details member name without regard to case to that name; an exact
// name wins over a differently cased one.
void CanonicalKeys(boost::json::value& v) {
  if (v.is_array()) {
    for (auto& e : v.get_array()) CanonicalKeys(e);
    return;
  }
  if (!v.is_object()) return;
  boost::json::object& o = v.get_object();
  boost::json::object out;
  for (auto& kv : o) {
    std::string_view key(kv.key().data(), kv.key().size());
    std::string_view name = key;
    for (std::string_view n : kMemberNames)
      if (IEquals(n, key)) name = n;
    CanonicalKeys(kv.value());
    // Only values are moved out of o, so its keys can still be looked up. {"price":1,"Price":2}
    // keeps 2.
    if (name != key && o.contains(boost::json::string_view(name.data(), name.size()))) continue;
    // With no exact name present the first spelling wins: {"price":1,"PRICE":2} keeps 1.
    if (out.contains(boost::json::string_view(name.data(), name.size()))) continue;
    out[boost::json::string_view(name.data(), name.size())] = std::move(kv.value());
  }
  // Replaced only after the loop, because the key views point into o.
  o = std::move(out);
}

}  // namespace

void PlanFlowDetails::Validate() {
  // The checks below compare neighbours, so the tiers must be in ascending order first.
  std::stable_sort(Tiers.begin(), Tiers.end(),
                   [](const PlanFlowDetail& a, const PlanFlowDetail& b) { return a.GreaterThan < b.GreaterThan; });
  // A price needs at least one tier.
  if (Tiers.empty()) throw PlainError(constant::plain::PlanRangeInvalid);
  for (size_t i = 0; i < Tiers.size(); ++i) {
    const auto& t = Tiers[i];
    if (t.UintPrice < 0) throw constant::ErrorIllegalParameter;
    // The last tier is exempt, so its LessThan may be 0 for no upper bound.
    if (i + 1 < Tiers.size() && t.GreaterThan >= t.LessThan) throw PlainError(constant::plain::PlanRangeInvalid);
    // Neighbours must meet exactly: 0 to 100 followed by 100 to 0 passes, followed by 200 to 0 it
    // throws.
    if (i > 0 && t.GreaterThan != Tiers[i - 1].LessThan) throw PlainError(constant::plain::PlanRangeNotClosed);
  }
}

void PlanBandwidthDetails::Validate() {
  // Defaults come before the checks, which also keeps the remainder by Base.Time from dividing by
  // zero.
  if (Base.Bandwidth == 0) Base.Bandwidth = constant::DefaultBaseBandwidth;
  if (Base.Time == 0) Base.Time = constant::DefaultBaseBandwidthTime;
  // A negative unit would turn a purchase into a negative charge.
  if (Base.Bandwidth < 0 || Base.Time < 0) throw constant::ErrorIllegalParameter;
  if (Base.Price < 0) throw PlainError(constant::plain::BandwidthPriceNegative);
  for (size_t i = 0; i < Discounts.size(); ++i) {
    const auto& d = Discounts[i];
    // With a base of 2592000 seconds, 7776000 passes as three units and 4000000 is refused.
    if (d.ValidityPeriod < 0 || d.ValidityPeriod % Base.Time != 0) throw PlainError(constant::plain::ValidityNotMultiple);
    // Pricing finds a discount by its exact period, so each period may appear once.
    for (size_t j = 0; j < i; ++j)
      if (Discounts[j].ValidityPeriod == d.ValidityPeriod) throw PlainError(constant::plain::DiscountTimeDuplicate);
    if (d.Rate < 0 || d.Rate > 99) throw PlainError(constant::plain::DiscountRange);
  }
}

void PlanFreeDetails::Validate() const {
  // No default is filled in here, so a bandwidth of 0 is refused.
  if (Bandwidth <= 0) throw PlainError(constant::plain::FreePlanNeedsBandwidthLimit);
}

int64_t KindOf(const PlanDetails& d) {
  if (std::holds_alternative<PlanFlowDetails>(d)) return constant::PlanFlow;
  if (std::holds_alternative<PlanBandwidthDetails>(d)) return constant::PlanBandwidth;
  if (std::holds_alternative<PlanFreeDetails>(d)) return constant::PlanFree;
  return 0;
}

std::string MarshalPlanDetails(const PlanDetails& d) {
  if (const auto* f = std::get_if<PlanFlowDetails>(&d)) return jsonx::ToJson(f->Tiers);
  if (const auto* b = std::get_if<PlanBandwidthDetails>(&d)) return jsonx::ToJson(*b);
  if (const auto* f = std::get_if<PlanFreeDetails>(&d)) return jsonx::ToJson(*f);
  // Reached when the variant holds none of the three kinds, the case where KindOf gives 0.
  return "null";
}

PlanDetails UnmarshalPlanDetails(int64_t kind, std::string_view json) {
  // Relies on the kinds being the consecutive numbers 1 to 3, which leaves only the free plan for
  // the default branch below.
  if (kind < constant::PlanFlow || kind > constant::PlanFree) throw PlainError(constant::plain::PlanTypeWrong);
  boost::json::value v = jsonx::Parse(json);
  CanonicalKeys(v);
  switch (kind) {
    case constant::PlanFlow: {
      PlanFlowDetails f;
      // A flow plan's document is the bare tier array, matching what MarshalPlanDetails writes.
      jsonx::Read(v, f.Tiers);
      return f;
    }
    case constant::PlanBandwidth: {
      PlanBandwidthDetails b;
      jsonx::Read(v, b);
      return b;
    }
    default: {
      PlanFreeDetails f;
      jsonx::Read(v, f);
      return f;
    }
  }
}

}  // namespace qv::entity
