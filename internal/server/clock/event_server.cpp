/*
 * Connects bus topics to registered handlers. Start gives each subscribed topic its own channel
 * and thread; Consume loops on that channel and passes each event to a Handle method, which checks
 * the payload type and calls the domain functions. Failures are logged and the loop continues, so
 * one bad event does not end a consumer. The destructor closes the channels to end the loops.
 */
#include "internal/server/clock/event_server.h"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::server {

// A plan limit of 0 or less means no limit. With the custom limit on, plan 0 and custom 1024 give
// 1024, while plan 2048 and custom 4096 give 2048. With it off, plan -5 gives 0.
int64_t BandwidthToSend(int64_t plan_bandwidth, const eventbus::PlanBinding& binding) {
  if (binding.EnableCustomBandwidthLimit != 1) return std::max<int64_t>(plan_bandwidth, 0);
  if (plan_bandwidth <= 0) return binding.CustomBandwidthLimit;
  return std::min(plan_bandwidth, binding.CustomBandwidthLimit);
}

EventServer::EventServer(eventbus::EventBus& bus, EventHandlers handlers) : bus_(bus), h_(std::move(handlers)) {}

EventServer::~EventServer() {
  // Closing must precede joining: a consumer waiting in Receive would otherwise never finish and
  // join would block.
  for (auto& ch : channels_) ch->Close();
  for (auto& t : consumers_)
    if (t.joinable()) t.join();
}

void EventServer::Start(const Context& ctx) {
  log::Info("事件总线服务启动");
  // A repeated call must not subscribe second consumers, which would handle each event twice.
  if (!consumers_.empty()) return;
  ctx_ = ctx;
  auto subscribe = [&](std::string_view topic, void (EventServer::*handle)(const eventbus::Event&)) {
    auto ch = std::make_shared<eventbus::Channel>();
    bus_.Subscribe(topic, ch);
    channels_.push_back(ch);
    consumers_.emplace_back([this, ch, handle] { Consume(ch, handle); });
  };
  if (h_.Of<events::RepayOverdueBill>()) subscribe(eventbus::kTopicRecharge, &EventServer::HandleRecharge);
  // Both handlers are required, since one lists the bindings and the other sends to them.
  if (h_.Of<events::CurrentBindings>() && h_.Of<events::NoticeNodePlanChanged>())
    subscribe(eventbus::kTopicPlanLimitChanged, &EventServer::HandlePlanLimitChanged);
}

void EventServer::Consume(eventbus::ChannelPtr channel, void (EventServer::*handle)(const eventbus::Event&)) {
  while (auto event = channel->Receive()) {
    try {
      (this->*handle)(*event);
    } catch (const std::exception& e) {
      log::Error(e.what());
    }
  }
}

void EventServer::HandleRecharge(const eventbus::Event& event) {
  // any_cast matches the exact type, so a plain int payload gives null and the event is dropped.
  const auto* user = std::any_cast<snowflake::SFID>(&event.Data);
  if (!user) {
    log::Error("类型断言失败");
    return;
  }
  log::Debug(fmt::format("接收到用户{}的充值事件", *user));
  try {
    h_.Of<events::RepayOverdueBill>()(ctx_, *user);
  } catch (const std::exception& e) {
    log::Error(e.what());
  }
}

void EventServer::HandlePlanLimitChanged(const eventbus::Event& event) {
  const auto* limit = std::any_cast<eventbus::PlanLimit>(&event.Data);
  if (!limit) {
    log::Error("类型断言失败");
    return;
  }
  std::vector<eventbus::PlanBinding> bindings;
  try {
    bindings = h_.Of<events::CurrentBindings>()(ctx_, limit->PlanID);
  } catch (const std::exception& e) {
    log::Error(e.what());
    return;
  }
  log::Debug(fmt::format("套餐id={}变动，需调整所有相关站点的限制，涉及站点数{},参数：带宽Kbps,缓存TTL秒，文件体积byte,{{{} {} {} {}}}",
                         limit->PlanID, bindings.size(), limit->PlanID, limit->LimitBandwidth, limit->LimitCacheTTL,
                         limit->LimitFileSize));
  for (const eventbus::PlanBinding& b : bindings) {
    // Filled by position: file size comes before cache time, and swapping these two integers would
    // still compile.
    NodePlanLimits cmd{b.SiteID, limit->LimitFileSize, limit->LimitCacheTTL, BandwidthToSend(limit->LimitBandwidth, b)};
    // Caught per site, so that one failing site does not keep the remaining ones from getting
    // their limits.
    try {
      h_.Of<events::NoticeNodePlanChanged>()(ctx_, cmd);
    } catch (const std::exception& e) {
      log::Error(e.what());
    }
  }
}

}  // namespace qv::server
