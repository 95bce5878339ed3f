// The site-plan routes' tables and the reply conversions.
#include "internal/service/admin/site_plan_service.h"

#include <gtest/gtest.h>

#include "api/user/site_plan/v1/site_plan.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::service::admin {

namespace site_plan_v1 = api::admin::site_plan::v1;
namespace {

namespace user_v1 = api::user::site_plan::v1;

// Pins the method, path, operation name and order of both route tables. The six shared paths are
// the same for administrators and users and differ in the operation's service prefix; users also
// have the bind route.
TEST(SitePlanRoutes, TablesOfBothListeners) {
  // A stub that makes the abstract interface constructible. The test only reads the route table
  // and does not run the handlers, so empty replies are enough.
  struct Null : site_plan_v1::SitePlanServiceHTTPServer {
    site_plan_v1::AvailableInfo GetCurrentPlan(const Context&, const site_plan_v1::GetCurrentPlanRequest&) override {
      return {};
    }
    site_plan_v1::CurrentPlanAttachBandwidthWithDeduct GetCurrentPlanAttachBandwidthWithDeduct(
        const Context&, const site_plan_v1::GetCurrentPlanRequest&) override {
      return {};
    }
    site_plan_v1::PreComputeAmountResponse PreComputeAmount(const Context&,
                                                            const site_plan_v1::PreComputeAmountRequest&) override {
      return {};
    }
    site_plan_v1::QueryAvailableResponse QueryAvailable(const Context&,
                                                        const site_plan_v1::QueryAvailableRequest&) override {
      return {};
    }
    site_plan_v1::NullResponse Update(const Context&, const site_plan_v1::UpdateRequest&) override { return {}; }
    site_plan_v1::NullResponse UpdateCustom(const Context&, const site_plan_v1::UpdateCustomRequest&) override {
      return {};
    }
  } admin_srv;
  // The user interface reuses the admin messages for everything but Bind, so a change to those
  // messages reaches both listeners.
  struct UserNull : user_v1::SitePlanServiceHTTPServer {
    user_v1::BindResponse Bind(const Context&, const user_v1::BindRequest&) override { return {}; }
    site_plan_v1::AvailableInfo GetCurrentPlan(const Context&, const site_plan_v1::GetCurrentPlanRequest&) override {
      return {};
    }
    site_plan_v1::CurrentPlanAttachBandwidthWithDeduct GetCurrentPlanAttachBandwidthWithDeduct(
        const Context&, const site_plan_v1::GetCurrentPlanRequest&) override {
      return {};
    }
    site_plan_v1::PreComputeAmountResponse PreComputeAmount(const Context&,
                                                            const site_plan_v1::PreComputeAmountRequest&) override {
      return {};
    }
    site_plan_v1::QueryAvailableResponse QueryAvailable(const Context&,
                                                        const site_plan_v1::QueryAvailableRequest&) override {
      return {};
    }
    site_plan_v1::NullResponse Update(const Context&, const site_plan_v1::UpdateRequest&) override { return {}; }
    site_plan_v1::NullResponse UpdateCustom(const Context&, const site_plan_v1::UpdateCustomRequest&) override {
      return {};
    }
  } user_srv;
  std::vector<std::string> got;
  // Each route is flattened to one line of text, administrators' first and users' after, which
  // gives 6 + 7 = 13 entries to compare.
  for (const auto& r : site_plan_v1::RegisterSitePlanServiceHTTPServer(admin_srv))
    got.push_back(r.method + " " + r.path + " " + r.operation);
  for (const auto& r : user_v1::RegisterSitePlanServiceHTTPServer(user_srv))
    got.push_back(r.method + " " + r.path + " " + r.operation);
  const std::string a = "/admin.site_plan.v1.SitePlanService/", u = "/user.site_plan.v1.SitePlanService/";
  // Vector equality depends on order, so moving a route within its table fails the test even when
  // the set of routes is unchanged.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "GET /api/v1/site/plan/current " + a + "GetCurrentPlan",
                     "GET /api/v1/site/plan/current/attach/bandwidth " + a + "GetCurrentPlanAttachBandwidthWithDeduct",
                     "GET /api/v1/site/plan/precompute/amount " + a + "PreComputeAmount",
                     "POST /api/v1/site/plan/update " + a + "Update",
                     "GET /api/v1/site/plan/query/available " + a + "QueryAvailable",
                     "POST /api/v1/site/plan/update/custom " + a + "UpdateCustom",
                     "POST /api/v1/site/plan/bind " + u + "Bind",
                     "POST /api/v1/site/plan/update " + u + "Update",
                     "GET /api/v1/site/plan/current " + u + "GetCurrentPlan",
                     "GET /api/v1/site/plan/current/attach/bandwidth " + u + "GetCurrentPlanAttachBandwidthWithDeduct",
                     "GET /api/v1/site/plan/precompute/amount " + u + "PreComputeAmount",
                     "GET /api/v1/site/plan/query/available " + u + "QueryAvailable",
                     "POST /api/v1/site/plan/update/custom " + u + "UpdateCustom",
                 }));
  // Both update handlers return this empty value, so their reply body must be null and not an
  // empty object.
  EXPECT_EQ(jsonx::ToJson(site_plan_v1::NullResponse{}), "null");
}

// Checks that periods held in seconds are shown as whole days, with partial days cut off toward
// zero.
TEST(SitePlanReplies, PeriodsInWholeDays) {
  // A fixed instant keeps the results independent of the real clock.
  const int64_t now = 1714528800;
  struct Case {
    int64_t num_days, expire_at, validity, less;
  } cases[] = {
      {2592000, now + 36 * 3600, 30, 1},  // 36 hours left: one whole day
      {86399, now - 1, 0, 0},             // under a day; past by a second truncates to 0
      {0, now - 2 * 86400, 0, -2},
      {0, 0, 0, 0},
  };
  // The last row covers the guard for an expiry of 0: without it, (0 - 1714528800) / 86400 would
  // show -19844 days left.
  for (const auto& c : cases) {
    res::AvailablePlan p;
    p.BindInfo.NumDays = c.num_days;
    p.BindInfo.ExpireAt = c.expire_at;
    auto info = ToPbPlanAvailableInfoResponse(p, now);
    EXPECT_EQ(info.fmt_validity_period, c.validity) << c.num_days;
    EXPECT_EQ(info.fmt_less_period, c.less) << c.expire_at;
  }
  // A record with nothing filled in must still convert, with ids as "0" and a bill text of zeros.
  res::AvailablePlan empty;
  auto info = ToPbPlanAvailableInfoResponse(empty, now);
  EXPECT_EQ(info.bind_info.bind_id, "0");
  EXPECT_EQ(info.bill_info.plan_info, "0Mbps 0天");
  // One unit above 10 Mbps and one second short of 31 days: both remainders must be dropped, not
  // rounded up.
  empty.BillInfo.Bandwidth = 10 * 1024 + 1;
  empty.BillInfo.NumDays = 2592000 + 86399;
  EXPECT_EQ(ToPbPlanAvailableInfoResponse(empty, now).bill_info.plan_info, "10Mbps 30天");
}

TEST(SitePlanRequests, CustomLimitChecks) {
  // Returns the name of the error that conversion and validation raise, or an empty text when the
  // request passes. The specific error types are caught before std::exception so their names are
  // not lost, and a plain error without a name gives its message.
  auto check = [](const char* bind, int64_t renew, int64_t enable, int64_t limit) {
    try {
      ToInnerSitePlanUpdateCustomReq({.bind_id = bind, .is_renew = renew, .enable_custom_bandwidth_limit = enable,
                                      .custom_bandwidth_limit = limit})
          .Validate();
    } catch (const Error& e) {
      return std::string(e.name());
    } catch (const PlainError& e) {
      return e.name().empty() ? e.what() : std::string(e.name());
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // The highest limit accepted while the custom limit is switched on; one more, two lines below,
  // is refused.
  EXPECT_EQ(check("7", 1, 1, 10485760), "");
  // With the switch off the limit is not checked, so even -5 passes.
  EXPECT_EQ(check("7", 0, 0, -5), "");
  EXPECT_EQ(check("7", 1, 1, 10485761), "ErrorOutOfMaxBandwidthLimit");
  // The limit is off and 0 in this case and the next, so the flag under test is the one value that
  // can fail.
  EXPECT_EQ(check("7", 2, 0, 0), "RenewFlagInvalid");
  EXPECT_EQ(check("7", 0, -2, 0), "CustomBandwidthLimitFlagInvalid");
  // The text is no number, so the binding id becomes 0 and the request has nothing to update.
  EXPECT_EQ(check("abc", 0, 0, 0), "UpdateItemUnspecified");
}

}  // namespace
}  // namespace qv::service::admin
