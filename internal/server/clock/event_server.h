#pragma once
// The event server: one consumer thread per event-bus topic, each handling its events one after
// the other. The domain work is registered by the modules as handlers; a topic whose handlers are
// missing is not subscribed.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/data/eventbus/eventbus.h"
#include "pkg/context/context.h"
#include "pkg/runner/server.h"

namespace qv::server {

// The limits sent to one site's nodes (the site aggregate's NoticeNodePlanChangedCmd).
struct NodePlanLimits {
  snowflake::SFID SiteID = 0;
  int64_t LimitFileSize = 0;   // bytes
  int64_t LimitCacheTTL = 0;   // seconds
  int64_t LimitBandwidth = 0;  // kbps, 0 for none
};

// The handlers the consumers call, one of each kind, registered by the module that owns it. Each
// throws to report a failure; the consumer logs it.
namespace events {
// "recharge": the user's overdue bills are repaid.
struct RepayOverdueBill {
  static constexpr std::string_view kName = "repay_overdue_bill";
  using Fn = std::function<void(const Context&, snowflake::SFID user)>;
};
// "plan limit changed": every live current binding of the plan...
struct CurrentBindings {
  static constexpr std::string_view kName = "current_bindings";
  using Fn = std::function<std::vector<eventbus::PlanBinding>(const Context&, snowflake::SFID plan)>;
};
// ...whose nodes then get the new limits.
struct NoticeNodePlanChanged {
  static constexpr std::string_view kName = "notice_node_plan_changed";
  using Fn = std::function<void(const Context&, const NodePlanLimits&)>;
};
}  // namespace events

class EventHandlers {
 public:
  // Throws std::runtime_error naming a kind registered twice.
  template <class Kind>
  void On(typename Kind::Fn fn) {
    auto& slot = std::get<typename Kind::Fn>(fns_);
    if (slot) throw std::runtime_error("event handler registered twice: " + std::string(Kind::kName));
    slot = std::move(fn);
  }
  // Empty when no module registered one.
  template <class Kind>
  const typename Kind::Fn& Of() const {
    return std::get<typename Kind::Fn>(fns_);
  }

 private:
  std::tuple<events::RepayOverdueBill::Fn, events::CurrentBindings::Fn, events::NoticeNodePlanChanged::Fn> fns_;
};

// The bandwidth limit a binding's nodes get when its plan's limit becomes `plan_bandwidth`.
int64_t BandwidthToSend(int64_t plan_bandwidth, const eventbus::PlanBinding& binding);

class EventServer : public runner::Server {
 public:
  EventServer(eventbus::EventBus& bus, EventHandlers handlers);
  // Closes its channels and joins the consumers.
  ~EventServer() override;

  // Subscribes the consumers before returning, so events published after Start are not lost.
  void Start(const Context& ctx) override;
  // Consumers keep running until the process ends.
  void Stop(const Context& ctx) override {}

  // One event as its consumer handles it.
  void HandleRecharge(const eventbus::Event& event);
  void HandlePlanLimitChanged(const eventbus::Event& event);

 private:
  void Consume(eventbus::ChannelPtr channel, void (EventServer::*handle)(const eventbus::Event&));

  eventbus::EventBus& bus_;
  EventHandlers h_;
  Context ctx_ = Context::Background();
  std::vector<eventbus::ChannelPtr> channels_;
  std::vector<std::thread> consumers_;
};

}  // namespace qv::server
