/*
 * Adapters that let the billing run reach its two outside collaborators through the FlowSource and
 * BillPlanSwitch interfaces. Traffic totals are fetched from the analytics client and reshaped
 * into FlowSubdomain rows, while plan operations are forwarded to an engine requested from the
 * factory for each call. Neither adapter catches anything, so a failure below reaches the run
 * unchanged.
 */
#include "internal/biz/aggr/bill_sources.h"

#include "internal/repo/analytics_repo.h"

namespace qv::aggr {

namespace {

class AnalyticsFlow final : public FlowSource {
 public:
  explicit AnalyticsFlow(std::shared_ptr<repo::analytics::BigdataBill> c) : c_(std::move(c)) {}
  // The window and both ids go to the client as given, and rows keep the client's order. Nothing
  // is merged or filtered here.
  std::vector<FlowSubdomain> BillFlowTotal(const Context& ctx, int64_t start, int64_t end, snowflake::SFID user_id,
                                           snowflake::SFID site_id) override {
    std::vector<FlowSubdomain> out;
    for (auto& x : c_->BillFlowTotal(ctx, repo::analytics::BillFlowTotalCmd{
                                              .startTm = start, .endTm = end, .userId = user_id, .siteId = site_id}))
      out.push_back({std::move(x.rawSite), x.bytes});
    return out;
  }

 private:
  // Shared ownership keeps the client alive as long as this source, whereas the switch below only
  // borrows its factory.
  std::shared_ptr<repo::analytics::BigdataBill> c_;
};

class EnginePlanSwitch final : public BillPlanSwitch {
 public:
  explicit EnginePlanSwitch(const SitePlanBindFactory& f) : f_(f) {}
  snowflake::SFID BuyTheBandwidth(const Context& ctx, const entity::Site& site, const entity::Plan& plan,
                                  const cmd::SitePlanUpdateBindCmd& c) override {
    // The engine is asked for inside the call, so the switch itself carries no state from one site
    // to the next.
    return f_.NewSitePlanBindEngine()->buyTheBandwidth(ctx, site, plan, c);
  }
  void UpdateBind(const Context& ctx, bool ignore_overdue, const cmd::SitePlanUpdateBindCmd& c) override {
    f_.NewSitePlanBindEngine()->UpdateBind(ctx, ignore_overdue, c);
  }
  void RecoverHangUp(const Context& ctx, const entity::Site& site) override {
    f_.NewSitePlanBindEngine()->RecoverHangUp(ctx, site);
  }

 private:
  const SitePlanBindFactory& f_;
};

}  // namespace

std::unique_ptr<FlowSource> NewAnalyticsFlow(std::shared_ptr<repo::analytics::BigdataBill> client) {
  return std::make_unique<AnalyticsFlow>(std::move(client));
}

std::unique_ptr<BillPlanSwitch> NewEnginePlanSwitch(const SitePlanBindFactory& binds) {
  return std::make_unique<EnginePlanSwitch>(binds);
}

}  // namespace qv::aggr
