#pragma once
// The plan-limit event as the sites consume it: every live current binding of the plan gets the
// new limits on its site's nodes.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/model/cmd/site.h"
#include "pkg/context/context.h"

namespace qv::aggr {

namespace events {
struct NoticeNodePlanChanged {
  static constexpr std::string_view kName = "notice_node_plan_changed";
  static constexpr std::string_view kTopic = eventbus::kTopicPlanLimitChanged;
  using Payload = eventbus::PlanLimit;
};
}  // namespace events

// The bandwidth limit a binding's nodes get when its plan's limit becomes `plan_bandwidth`.
int64_t BandwidthToSend(int64_t plan_bandwidth, const eventbus::PlanBinding& binding);

// The kind's handler: lists the bindings the change reaches (CurrentPlanBindings), then sends each
// site its limits (SiteBase::NoticeNodePlanChanged) with the change's note of the site (0: none).
// A failed listing throws; a failed site is logged and the others still get theirs. Notes of
// sites it did not send are released to the repair pass.
struct PlanLimitNotice {
  std::function<std::vector<eventbus::PlanBinding>(const Context&, snowflake::SFID plan)> bindings;
  std::function<void(const Context&, const cmd::NoticeNodePlanChangedCmd&, int64_t note)> notice;
  std::function<void(const std::vector<int64_t>& notes)> release;
  void operator()(const Context& ctx, const eventbus::PlanLimit& limit) const;
};

}  // namespace qv::aggr
