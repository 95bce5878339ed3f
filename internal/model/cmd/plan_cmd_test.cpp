// Checks of the plan and site-plan commands.
#include <gtest/gtest.h>

#include "internal/model/entity/site_testing.h"
#include "internal/model/cmd/plan.h"
#include "internal/model/cmd/site_plan.h"

namespace qv::cmd {
namespace {

using entity::testing::Thrown;

// Runs Validate on each command and compares the outcome with the expected text: "plain:" and a
// message for a PlainError, the constant's name for other errors, "" for success. The cases are
// taken by value because Validate may rewrite the commands.
template <class C>
void ExpectChecks(std::vector<std::pair<C, std::string>> cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    // Names the case by index and expected text, as the loop reports all failures from the same
    // line.
    SCOPED_TRACE("case " + std::to_string(i) + " wants " + cases[i].second);
    auto& c = cases[i].first;
    EXPECT_EQ(Thrown([&] { c.Validate(); }, cases[i].second), cases[i].second);
  }
}

TEST(PlanCmd, AddChecksInOrder) {
  // Flow details that pass their own check, so the rows using them fail for another reason or not
  // at all.
  const entity::PlanFlowDetails flow{{{0, 0, 1}}};
  // Rows follow the order of the checks: name, region, kind, details, limits. A name of blanks
  // counts as missing, and with both limits at -1 the cache time wins.
  ExpectChecks<PlanAddCmd>({
      {{.Name = " \u3000\t", .Type = 1, .RegionID = 5, .Details = flow}, "plain:缺失名称"},
      {{.Name = "a", .Type = 1, .Details = flow}, "plain:未指定区域"},
      {{.Name = "a", .Type = 9, .RegionID = 5, .Details = flow}, "plain:非法的套餐类型"},
      {{.Name = "a", .Type = 2, .RegionID = 5, .Details = flow}, "plain:类型推断失败"},
      {{.Name = "a", .Type = 1, .RegionID = 5}, "plain:类型推断失败"},
      {{.Name = "a", .Type = 3, .Details = entity::PlanFreeDetails{0}}, "plain:免费套餐需设置带宽限制"},
      {{.Name = "a", .Type = 1, .RegionID = 5, .Details = flow, .LimitFileSize = -1, .LimitCacheTTL = -1},
       "plain:缓存时间不可小于0"},
      {{.Name = "a", .Type = 1, .RegionID = 5, .Details = flow, .LimitFileSize = -1}, "plain:文件体积不可小于0"},
      {{.Name = "a", .Type = 1, .RegionID = 5, .Details = flow}, ""},
  });
  // Trimming removes U+3000 and the newline at the ends but keeps the blank inside the name.
  PlanAddCmd free{.Name = "\u3000 free plan \n", .Type = 3, .RegionID = 5, .Details = entity::PlanFreeDetails{10}};
  free.Validate();
  EXPECT_EQ(free.Name, "free plan");
  // The region 5 given above is dropped, because a free plan moves to the global region.
  EXPECT_EQ(free.RegionID, 0);
  EXPECT_EQ(free.DetailsJSON, R"({"Bandwidth":10})");
}

TEST(PlanCmd, UpdateAndQueryChecks) {
  // The third row has both an unknown kind and a negative size and expects the size error, since
  // the kind is reported last on update.
  ExpectChecks<PlanUpdateCmd>({
      {{.ID = 0}, "plain:未指定修改的套餐"},
      {{.ID = 1, .Details = entity::PlanFreeDetails{5}, .Type = 1}, "plain:类型推断失败"},
      {{.ID = 1, .Details = entity::PlanFreeDetails{5}, .LimitFileSize = -1, .Type = 0}, "plain:文件体积不可小于0"},
      {{.ID = 1, .Details = entity::PlanFreeDetails{5}, .Type = 0}, "plain:非法的套餐类型"},
      {{.ID = 1, .Type = 0}, ""},  // no details: the type is not looked at
  });
  // -1 and 4 lie just outside the accepted kinds 0 to 3, and "Asc" shows that the order is case
  // sensitive.
  ExpectChecks<PlanQueryCmd>({
      {{.Type = 4}, "plain:不支持的套餐类型"},
      {{.Type = -1}, "plain:不支持的套餐类型"},
      {{.QueryBase = {.Order = "Asc"}}, "ErrorOrderIllegal"},
      {{.Type = 3}, ""},
  });
  PlanQueryCmd q;
  q.Validate();
  EXPECT_EQ(q.QueryBase.Sort, "created_at");
  EXPECT_EQ(q.QueryBase.Order, "desc");
  // A kind alone is too little to search by, except the free one.
  EXPECT_EQ(Thrown([] { PlanIsExistedCmd{.Type = 1}.Validate(); }), "plain:查询条件不充分");
  EXPECT_EQ(Thrown([] { PlanIsExistedCmd{.Type = 3}.Validate(); }), "");
}

TEST(SitePlanCmd, BindingEngineInputs) {
  // The custom limit 2048 is refused against a bandwidth of 1024. OperatedBy 1 fails without an
  // OperatorID and passes with one, while 4 is refused as unknown. SpID can stand in for PlanID,
  // but SiteID alone cannot.
  ExpectChecks<SitePlanBindCmd>({
      {{.SiteID = 1}, "plain:缺失必要信息"},
      {{.PlanID = 1, .Bandwidth = 1024, .CustomBandwidthLimit = 2048, .OperatedBy = 2}, "plain:自定义带宽限制不可大于套餐最大额度"},
      {{.PlanID = 1, .IsRenew = 2, .OperatedBy = 2}, "plain:非法的续包标志位"},
      {{.PlanID = 1, .OperatedBy = 1}, "plain:缺失身份id"},
      {{.PlanID = 1, .OperatedBy = 4}, "plain:非法的操作员标志位"},
      {{.PlanID = 1, .EnableCustomBandwidthLimit = 3, .OperatedBy = 2}, "plain:非法的自定义带宽限制使能标志位"},
      {{.SpID = 1, .OperatedBy = 1, .OperatorID = 9}, ""},
  });
  // 10485760 is the last bandwidth accepted and 10485761 the first refused.
  ExpectChecks<SitePlanUpdateBindCmd>({
      {{.PlanID = 1}, "ErrorMissRequiredParameter"},
      {{.SiteID = 1}, "ErrorMissRequiredParameter"},
      {{.SiteID = 1, .PlanID = 1, .IsRenew = 2, .OperatedBy = 1}, "ErrorIllegalParameter"},
      {{.SiteID = 1, .PlanID = 1, .OperatedBy = 0}, "ErrorIllegalParameter"},
      {{.SiteID = 1, .PlanID = 1, .Bandwidth = 10485761, .OperatedBy = 1}, "ErrorOutOfMaxBandwidthLimit"},
      {{.SiteID = 1, .PlanID = 1, .Bandwidth = 10485760, .OperatedBy = 1}, ""},
  });
  // OperatedBy 3 passes without an OperatorID, where 1 does not.
  ExpectChecks<SitePlanPreComputeCmd>({
      {{}, "plain:缺失必要信息"},
      {{.PlanID = 1, .OperatedBy = 1}, "plain:缺失身份id"},
      {{.PlanID = 1, .OperatedBy = 3}, ""},
  });
  // -1 is accepted for the enable flag, while a renew flag of 2 is refused.
  ExpectChecks<SitePlanUpdateCustomCmd>({
      {{}, "plain:未指定修改项"},
      {{.ID = 1, .SitePlanCustomParam = {.IsRenew = 2}}, "plain:非法的renew标志位"},
      {{.ID = 1, .SitePlanCustomParam = {.CustomBandwidthLimit = 10485761}}, "ErrorOutOfMaxBandwidthLimit"},
      {{.ID = 1, .SitePlanCustomParam = {.EnableCustomBandwidthLimit = -1}}, ""},
  });
  SitePlanBindCmd b{.PlanID = 1, .OperatedBy = 2};
  b.Validate();
  // Flags the caller leaves out read -1 after Validate, so later code can expect that value rather
  // than 0.
  EXPECT_EQ(b.IsRenew, -1);
  EXPECT_EQ(b.EnableCustomBandwidthLimit, -1);
}

}  // namespace
}  // namespace qv::cmd
