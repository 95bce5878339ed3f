/*
 * Gives each registered handler its own channel and thread. Events flow from the bus through the
 * channel to Consume, which calls the handler until the channel closes.
 */
#include "internal/clock/event_server.h"

#include "pkg/log/log.h"

namespace qv::server {

void EventHandlers::Add(Handler h) {
  for (const auto& have : handlers_)
    if (have.kind == h.kind) throw std::runtime_error("event handler registered twice: " + h.kind);
  handlers_.push_back(std::move(h));
}

EventServer::EventServer(eventbus::EventBus& bus, EventHandlers handlers) : bus_(bus), h_(std::move(handlers)) {}

// Closing comes first: it ends the Receive loops that the joins wait for.
EventServer::~EventServer() {
  for (auto& ch : channels_) ch->Close();
  for (auto& t : consumers_)
    if (t.joinable()) t.join();
}

void EventServer::Start(const Context& ctx) {
  log::Info("事件总线服务启动");
  // A repeated Start keeps the running consumers.
  if (!consumers_.empty()) return;
  ctx_ = ctx;
  for (const auto& handler : h_.list()) {
    auto ch = std::make_shared<eventbus::Channel>();
    bus_.Subscribe(handler.topic, ch);
    channels_.push_back(ch);
    consumers_.emplace_back([this, ch, &handler] { Consume(ch, handler); });
  }
}

void EventServer::Consume(eventbus::ChannelPtr channel, const EventHandlers::Handler& handler) {
  while (auto event = channel->Receive()) {
    // Caught per event, so one failure does not end the thread.
    try {
      if (!handler.handle(ctx_, event->Data)) log::Error("类型断言失败");
    } catch (const std::exception& e) {
      log::Error(e.what());
    }
  }
}

}  // namespace qv::server
