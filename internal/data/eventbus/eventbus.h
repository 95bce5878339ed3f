#pragma once
// The in-process publish/subscribe bus. Each Publish hands the event to a delivery task of its own
// that offers it to the topic's channels in subscription order, each send waiting until that
// subscriber takes it. Events of a topic nobody subscribed to are dropped.
#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/snowflake/snowflake.h"

namespace qv::eventbus {

inline constexpr std::string_view kTopicRecharge = "recharge";                  // Data: snowflake::SFID (user)
inline constexpr std::string_view kTopicPlanLimitChanged = "planLimitChanged";  // Data: PlanLimit

// A limit that did not change is 0.
struct PlanLimit {
  snowflake::SFID PlanID = 0;
  int64_t LimitBandwidth = 0;  // kbps
  int64_t LimitCacheTTL = 0;   // seconds
  int64_t LimitFileSize = 0;   // bytes
  // The change's journal note of each site it reached (site, note), held for the limit's sends.
  std::vector<std::pair<snowflake::SFID, int64_t>> Notes;
};

// A live current site-plan binding that a plan-limit change reaches, with what the limit push needs.
struct PlanBinding {
  snowflake::SFID SiteID = 0;
  int32_t EnableCustomBandwidthLimit = 0;  // 1 on, -1 off
  int64_t CustomBandwidthLimit = 0;        // kbps
};

struct Event {
  std::string Topic;
  std::any Data;
};

// An unbuffered channel: Send returns once a receiver has taken the event.
class Channel {
 public:
  // False when the channel is (or gets) closed before a receiver took the event.
  bool Send(Event event);
  // Waits for an event; nullopt once closed.
  std::optional<Event> Receive();
  // As Receive, giving up after the timeout (nullopt).
  std::optional<Event> ReceiveFor(std::chrono::milliseconds timeout);
  // Wakes every sender and receiver; a pending event is dropped.
  void Close();
  bool Closed() const;

 private:
  std::optional<Event> TakeLocked();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Event> slot_;
  uint64_t put_ = 0, taken_ = 0;
  bool closed_ = false;
};
using ChannelPtr = std::shared_ptr<Channel>;

class EventBus {
 public:
  EventBus() = default;
  // Closes every subscribed channel and joins the delivery tasks.
  ~EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Never waits for delivery.
  void Publish(Event event);
  void Subscribe(std::string_view topic, ChannelPtr channel);
  // Same as the destructor; Publish afterwards drops events.
  void Close();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapLocked();

  std::shared_mutex mu_;
  std::map<std::string, std::vector<ChannelPtr>, std::less<>> subs_;
  std::mutex tasks_mu_;
  std::list<Task> tasks_;
  bool closed_ = false;  // guarded by tasks_mu_
};

}  // namespace qv::eventbus
