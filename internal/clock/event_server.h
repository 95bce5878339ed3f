#pragma once
// The event server: one consumer thread per registered event kind, each handling the events of
// its kind's topic one after the other. The kinds and their work belong to the subsystems that
// own them; a module registers a handler per kind, and a topic no kind consumes is not subscribed.
#include <any>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/data/eventbus/eventbus.h"
#include "pkg/context/context.h"
#include "pkg/runner/server.h"

namespace qv::server {

// An event kind declares its name (unique), the topic it consumes and the payload published there:
//
//   struct RepayOverdueBill {
//     static constexpr std::string_view kName = "repay_overdue_bill";
//     static constexpr std::string_view kTopic = eventbus::kTopicRecharge;
//     using Payload = snowflake::SFID;
//   };
//
// A handler throws to report a failure; the consumer logs it.
template <class Kind>
using EventFn = std::function<void(const Context&, const typename Kind::Payload&)>;

class EventHandlers {
 public:
  struct Handler {
    std::string kind;
    std::string topic;
    // False when the event's payload is not the kind's.
    std::function<bool(const Context&, const std::any&)> handle;
  };

  // Throws std::runtime_error naming a kind registered twice.
  template <class Kind>
  void On(EventFn<Kind> fn) {
    Add({std::string(Kind::kName), std::string(Kind::kTopic),
         [fn = std::move(fn)](const Context& ctx, const std::any& data) {
           const auto* payload = std::any_cast<typename Kind::Payload>(&data);
           if (!payload) return false;
           fn(ctx, *payload);
           return true;
         }});
  }
  // In registration order.
  const std::vector<Handler>& list() const { return handlers_; }

 private:
  void Add(Handler h);
  std::vector<Handler> handlers_;
};

class EventServer : public runner::Server {
 public:
  EventServer(eventbus::EventBus& bus, EventHandlers handlers);
  // Closes its channels and joins the consumers.
  ~EventServer() override;

  // Subscribes the consumers before returning, so events published after Start are not lost.
  void Start(const Context& ctx) override;
  // Consumers keep running until the process ends.
  void Stop(const Context& ctx) override {}

 private:
  void Consume(eventbus::ChannelPtr channel, const EventHandlers::Handler& handler);

  eventbus::EventBus& bus_;
  EventHandlers h_;
  Context ctx_ = Context::Background();
  std::vector<eventbus::ChannelPtr> channels_;
  std::vector<std::thread> consumers_;
};

}  // namespace qv::server
