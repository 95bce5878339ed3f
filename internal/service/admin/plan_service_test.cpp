// The plan routes' tables and the conversions between the plan messages and the use case.
#include "internal/service/admin/plan_service.h"

#include <gtest/gtest.h>

#include "api/user/plan/v1/plan.h"

namespace qv::service::admin {

namespace plan_v1 = api::admin::plan::v1;
namespace {

TEST(PlanRoutes, TablesOfBothListeners) {
  // The handlers return empty values because they are not called: the test reads just the route
  // tables built from these objects.
  struct Null : plan_v1::PlanServiceHTTPServer {
    plan_v1::AddPlanResponse AddPlan(const Context&, const plan_v1::AddPlanRequest&) override { return {}; }
    plan_v1::NullResponse DeletePlan(const Context&, const plan_v1::DeletePlanRequest&) override { return {}; }
    plan_v1::GetPlanResponse GetPlan(const Context&, const plan_v1::GetPlanRequest&) override { return {}; }
    plan_v1::QueryPlanResponse QueryByRegion(const Context&, const plan_v1::QueryByRegionRequest&) override { return {}; }
    plan_v1::QueryPlanResponse QueryPlan(const Context&, const plan_v1::QueryPlanRequest&) override { return {}; }
    plan_v1::UpdatePlanResponse UpdatePlan(const Context&, const plan_v1::UpdatePlanRequest&) override { return {}; }
  } admin_srv;
  struct UserNull : api::user::plan::v1::PlanServiceHTTPServer {
    plan_v1::QueryPlanResponse QueryByRegion(const Context&, const api::user::plan::v1::QueryByRegionRequest&) override {
      return {};
    }
  } user_srv;
  std::vector<std::string> got;
  // Joins each route into one line of method, path and operation, so a change in any of the three
  // fails the comparison.
  for (const auto& r : plan_v1::RegisterPlanServiceHTTPServer(admin_srv)) got.push_back(r.method + " " + r.path + " " + r.operation);
  for (const auto& r : api::user::plan::v1::RegisterPlanServiceHTTPServer(user_srv))
    got.push_back(r.method + " " + r.path + " " + r.operation);
  // Vectors are compared in order, so the registration order is fixed as well: six admin routes,
  // then the customers' one. The last two share method and path and differ only in operation,
  // which works because they belong to separate listeners.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "POST /api/v1/plan/create /admin.plan.v1.PlanService/AddPlan",
                     "POST /api/v1/plan/update /admin.plan.v1.PlanService/UpdatePlan",
                     "GET /api/v1/plan/get /admin.plan.v1.PlanService/GetPlan",
                     "GET /api/v1/plan/query /admin.plan.v1.PlanService/QueryPlan",
                     "POST /api/v1/plan/delete /admin.plan.v1.PlanService/DeletePlan",
                     "GET /api/v1/plan/query/region /admin.plan.v1.PlanService/QueryByRegion",
                     "GET /api/v1/plan/query/region /user.plan.v1.PlanService/QueryByRegion",
                 }));
}

TEST(PlanMessages, RequestsNameTheMemberDirectly) {
  // The detail member stands at the top level of the request, not inside a details object. The
  // names are in camel case and the type is a quoted number, both of which the decoder has to
  // accept.
  auto add = jsonx::FromJson<plan_v1::AddPlanRequest>(
      R"({"name":"b","type":"2","regionId":"42","bandwidthDetail":{"discounts":[{"validityPeriod":7776000,"rate":80}]}})");
  auto in = ToInnerPlanAddReq(add).PlanAddCmd;
  EXPECT_EQ(in.RegionID, 42);
  const auto& d = std::get<entity::PlanBandwidthDetails>(in.Details);
  EXPECT_EQ(d.Base, entity::PlanBandwidthBase{});  // an absent base reads as zeros
  ASSERT_EQ(d.Discounts.size(), 1u);
  EXPECT_EQ(d.Discounts[0].Rate, 80);
  // Two detail members in one request are a decoding error, even when both are empty objects.
  EXPECT_THROW(jsonx::FromJson<plan_v1::AddPlanRequest>(R"({"flow_detail":{},"free_detail":{}})"), jsonx::DecodeError);

  // Here the names are in snake case and the type is a bare number. The region "abc" is no decimal
  // number and reads as 0 without an error.
  auto none = ToInnerPlanAddReq(jsonx::FromJson<plan_v1::AddPlanRequest>(R"({"name":"x","type":1,"region_id":"abc"})"));
  EXPECT_EQ(none.PlanAddCmd.RegionID, 0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(none.PlanAddCmd.Details));
}

TEST(PlanMessages, RepliesHoldEveryFieldAndOneDetail) {
  res::PlanInfo p;
  p.PlanBaseInfo = {.ID = 7, .Name = "f", .Type = 1, .RegionID = 9, .RegionName = "east", .CreatedAt = 1, .UpdatedAt = 2};
  // A flow plan without tiers, to show that bases is written as [] and not as null.
  p.Details = entity::PlanFlowDetails{};
  p.LimitFileSize = 3;
  p.LimitCacheTTL = 4;
  // Compares the whole text, so field order and names count too. Ids become strings, "7" and "9",
  // while the times and limits stay numbers.
  EXPECT_EQ(jsonx::ToJson(ToPbPlanGetResponse(p)),
            R"({"plan_id":"7","name":"f","type":1,"region_id":"9","region_name":"east","Details":{"FlowDetail":{"bases":[]}},)"
            R"("limit_file_size":3,"limit_cache_ttl":4,"created_at":1,"updated_at":2})");
  // The values 1024, 30 and 5 differ, so a mix-up of bandwidth, time and price would show.
  p.Details = entity::PlanBandwidthDetails{{1024, 30, 5}, {}};
  EXPECT_NE(jsonx::ToJson(ToPbPlanGetResponse(p))
                .find(R"("Details":{"BandwidthDetail":{"base":{"bandwidth":1024,"time":30,"price":5},"discounts":[]}},)"),
            std::string::npos);
  // Resets the details to no kind at all, the case ToPbDetails logs and leaves unset.
  p.Details = {};
  p.PlanBaseInfo.RegionID = 0;
  auto free = ToPbPlanGetResponse(p);
  // A region id of 0 is written as "0", not as an empty string.
  EXPECT_EQ(free.region_id, "0");
  EXPECT_FALSE(free.details.has_value());
  EXPECT_NE(jsonx::ToJson(free).find(R"("Details":null,)"), std::string::npos);
  // A query without plans still gives an array, so a client can loop over list without a null
  // check.
  EXPECT_EQ(jsonx::ToJson(ToPbPlanQueryResponse(0, 0, {})), R"({"total":0,"count":0,"list":[]})");
}

}  // namespace
}  // namespace qv::service::admin
