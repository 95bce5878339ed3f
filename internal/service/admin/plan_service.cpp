/*
 * Serves the administrators' plan routes and converts plans between the message form and the use
 * case's form. A request is converted by the ToInner functions, passed to the use case, and the
 * resulting plan goes back through one converter that the add, update, get and query replies
 * share. The handler bodies run inside a wrapper that logs a failure and lets it continue to the
 * caller. Plan details are a choice of flow, bandwidth, free or none, and both directions must be
 * extended together when a kind is added.
 */
#include "internal/service/admin/plan_service.h"

#include <utility>

#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/convert/convert.h"
#include "pkg/log/log.h"

namespace qv::service::admin {

namespace plan_v1 = api::admin::plan::v1;

namespace {

// Runs a handler body; a failure is logged at error level and returned unchanged.
template <class F>
auto Logged(F&& body) -> decltype(body()) {
  // A handler for a base class would take an exception before a later, more specific one, so Error
  // stands first and its LogText is what gets logged.
  try {
    return body();
  } catch (const Error& e) {
    log::Error(e.LogText());
    // A bare throw passes on the same exception object, so its real type survives; throw e would
    // copy it as an Error.
    throw;
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw;
  }
}

plan_v1::Details ToPbDetails(const entity::PlanDetails& d) {
  plan_v1::Details out;
  if (const auto* f = std::get_if<entity::PlanFlowDetails>(&d)) {
    plan_v1::PlanFlowDetails m;
    // Sets the list even when there are no tiers, so the reply shows an empty array; the loop
    // alone would leave it unset.
    m.bases = jsonx::List<plan_v1::PlanFlowBaseDetail>::Empty();
    for (const auto& t : f->Tiers) m.bases.push_back({t.GreaterThan, t.LessThan, t.UintPrice});
    out.set<"flow_detail">(std::move(m));
  } else if (const auto* b = std::get_if<entity::PlanBandwidthDetails>(&d)) {
    plan_v1::PlanBandwidthDetails m;
    // Filled by position: bandwidth, time, price. The first and last must not be swapped in one
    // place only, since ToInnerPlanDetails reads them back in the same order.
    m.base = plan_v1::BaseBandwidth{b->Base.Bandwidth, b->Base.Time, b->Base.Price};
    m.discounts = jsonx::List<plan_v1::Discount>::Empty();
    for (const auto& x : b->Discounts) m.discounts.push_back({x.ValidityPeriod, x.Rate});
    out.set<"bandwidth_detail">(std::move(m));
  } else if (const auto* f = std::get_if<entity::PlanFreeDetails>(&d)) {
    out.set<"free_detail">(plan_v1::PlanFreeDetails{f->Bandwidth});
  } else {
    // Reached when the plan holds none of the three kinds. This is logged but not thrown, and the
    // reply goes out with its details unset, which JSON shows as null.
    log::Error("套餐类型异常");
  }
  return out;
}

}  // namespace

entity::PlanDetails ToInnerPlanDetails(const plan_v1::Details& d) {
  // get returns a null pointer for a member that is not set, so the chain falls through to the
  // kind the request holds.
  if (const auto* f = d.get<"flow_detail">()) {
    entity::PlanFlowDetails out;
    for (const auto& b : f->bases) out.Tiers.push_back({b.greater_than, b.less_than, b.uint_price});
    return out;
  }
  if (const auto* b = d.get<"bandwidth_detail">()) {
    // An absent base reads as zeros: the catalogue gives it the default unit.
    entity::PlanBandwidthDetails out;
    if (b->base) out.Base = {b->base->bandwidth, b->base->time, b->base->price};
    // Keeps a list that was left out apart from one that was given empty: the first stays unset,
    // the second becomes set with no entries.
    if (b->discounts.is_set()) {
      out.Discounts = jsonx::List<entity::PlanBandwidthDiscount>::Empty();
      for (const auto& x : b->discounts) out.Discounts.push_back({x.validity_period, x.rate});
    }
    return out;
  }
  if (const auto* f = d.get<"free_detail">()) return entity::PlanFreeDetails{f->bandwidth};
  return {};
}

req::PlanAddReq ToInnerPlanAddReq(const plan_v1::AddPlanRequest& r) {
  req::PlanAddReq out;
  auto& c = out.PlanAddCmd;
  c.Name = r.name;
  c.Type = r.type;
  c.RegionID = convert::StringToFID(r.region_id);
  c.Details = ToInnerPlanDetails(r.details);
  c.LimitFileSize = r.limit_file_size;
  c.LimitCacheTTL = r.limit_cache_ttl;
  return out;
}

req::PlanUpdateReq ToInnerPlanUpdateReq(const plan_v1::UpdatePlanRequest& r) {
  req::PlanUpdateReq out;
  // The command receives no type or region here; the plan is found by its ID.
  auto& c = out.PlanUpdateCmd;
  c.ID = convert::StringToFID(r.plan_id);
  c.Name = r.name;
  c.Details = ToInnerPlanDetails(r.details);
  c.LimitFileSize = r.limit_file_size;
  c.LimitCacheTTL = r.limit_cache_ttl;
  return out;
}

req::PlanGetReq ToInnerPlanGetReq(const plan_v1::GetPlanRequest& r) {
  return {{.ID = convert::StringToFID(r.plan_id), .RegionID = convert::StringToFID(r.region_id), .Type = r.type}};
}

req::PlanQueryReq ToInnerPlanQueryReq(const plan_v1::QueryPlanRequest& r) {
  req::PlanQueryReq out;
  auto& c = out.PlanQueryCmd;
  c.Keyword = r.keyword;
  c.RegionID = convert::StringToFID(r.region_id);
  c.Type = r.type;
  c.QueryBase = {.Limit = r.limit, .Offset = r.offset, .Sort = r.sort, .Order = r.order};
  return out;
}

plan_v1::GetPlanResponse ToPbPlanGetResponse(const res::PlanInfo& p) {
  // Identity, region and times come from the nested base info, while details and limits come from
  // the plan itself.
  const auto& b = p.PlanBaseInfo;
  plan_v1::GetPlanResponse out;
  out.plan_id = std::to_string(b.ID);
  out.name = b.Name;
  out.type = b.Type;
  out.region_id = std::to_string(b.RegionID);
  out.region_name = b.RegionName;
  out.details = ToPbDetails(p.Details);
  out.limit_file_size = p.LimitFileSize;
  out.limit_cache_ttl = p.LimitCacheTTL;
  out.created_at = b.CreatedAt;
  out.updated_at = b.UpdatedAt;
  return out;
}
// Add and update answer with the same fields as get, so a field added to the get converter appears
// in all three replies.
plan_v1::AddPlanResponse ToPbPlanAddResponse(const res::PlanInfo& p) { return ToPbPlanGetResponse(p); }
plan_v1::UpdatePlanResponse ToPbPlanUpdateResponse(const res::PlanInfo& p) { return ToPbPlanGetResponse(p); }

plan_v1::QueryPlanResponse ToPbPlanQueryResponse(int64_t total, int64_t count, const std::vector<res::PlanInfo>& list) {
  plan_v1::QueryPlanResponse out;
  out.total = total;
  out.count = count;
  for (const auto& p : list) out.list.push_back(ToPbPlanGetResponse(p));
  return out;
}

plan_v1::AddPlanResponse PlanService::AddPlan(const Context& ctx, const plan_v1::AddPlanRequest& req) {
  // Capturing by reference is sound because Logged runs the body before it returns.
  return Logged([&] {
    auto in = ToInnerPlanAddReq(req);
    in.Validate();
    return ToPbPlanAddResponse(uc_.AddPlan(ctx, in).PlanInfo);
  });
}

plan_v1::UpdatePlanResponse PlanService::UpdatePlan(const Context& ctx, const plan_v1::UpdatePlanRequest& req) {
  return Logged([&] { return ToPbPlanUpdateResponse(uc_.UpdatePlan(ctx, ToInnerPlanUpdateReq(req)).PlanInfo); });
}

plan_v1::GetPlanResponse PlanService::GetPlan(const Context& ctx, const plan_v1::GetPlanRequest& req) {
  return Logged([&] { return ToPbPlanGetResponse(uc_.GetPlan(ctx, ToInnerPlanGetReq(req).PlanGetCmd).PlanInfo); });
}

plan_v1::QueryPlanResponse PlanService::QueryPlan(const Context& ctx, const plan_v1::QueryPlanRequest& req) {
  return Logged([&] {
    auto in = ToInnerPlanQueryReq(req);
    in.Validate();
    auto r = uc_.QueryPlan(ctx, in);
    return ToPbPlanQueryResponse(r.Total, r.Count, r.List);
  });
}

plan_v1::NullResponse PlanService::DeletePlan(const Context& ctx, const plan_v1::DeletePlanRequest& req) {
  return Logged([&] {
    auto id = convert::StringToFID(req.plan_id);
    // An id that is missing or no decimal number reads as 0, so "abc" is refused here and the use
    // case is not asked to delete plan 0.
    if (id == 0) throw PlainError(constant::plain::ParamCheckFailed);
    uc_.DeletePlan(ctx, id);
    return plan_v1::NullResponse{};
  });
}

plan_v1::QueryPlanResponse QueryPlansByRegion(biz::PlanUseCase& uc, const Context& ctx, const std::string& region_id) {
  auto id = convert::StringToFID(region_id);
  // Stands outside Logged on purpose of the rule that this refusal is not logged; moving it into
  // the body would change that.
  if (id == 0) throw PlainError(constant::plain::RegionUnspecified);
  return Logged([&] {
    auto r = uc.QueryByRegion(ctx, id);
    return ToPbPlanQueryResponse(r.Total, r.Count, r.List);
  });
}

plan_v1::QueryPlanResponse PlanService::QueryByRegion(const Context& ctx, const plan_v1::QueryByRegionRequest& req) {
  return QueryPlansByRegion(uc_, ctx, req.region_id);
}

void RegisterPlanAdminRoutes(server::http::Handlers& admin, PlanService& svc) {
  admin.Add(plan_v1::RegisterPlanServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
