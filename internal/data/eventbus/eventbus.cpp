/*
 * Hands events from publishers to subscribers through channels that hold one event at a time.
 * Publish copies the topic's channel list and starts a thread that sends to each channel in turn;
 * a send fills the slot, then waits until a receiver empties it. Closing a channel wakes both
 * sides, which lets Close end the delivery threads before it joins them.
 */
#include "internal/data/eventbus/eventbus.h"

namespace qv::eventbus {

bool Channel::Send(Event event) {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return closed_ || !slot_; });
  if (closed_) return false;
  slot_ = std::move(event);
  // The slot holds one event, so events leave in ticket order: the third one put is gone once
  // taken_ reaches 3. Close drops a pending event without raising taken_, so its send reports
  // false.
  const uint64_t ticket = ++put_;
  cv_.notify_all();
  cv_.wait(l, [&] { return closed_ || taken_ >= ticket; });
  return taken_ >= ticket;
}

std::optional<Event> Channel::TakeLocked() {
  if (closed_ || !slot_) return std::nullopt;
  std::optional<Event> e = std::move(slot_);
  slot_.reset();
  ++taken_;
  cv_.notify_all();
  return e;
}

std::optional<Event> Channel::Receive() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return closed_ || slot_.has_value(); });
  return TakeLocked();
}

std::optional<Event> Channel::ReceiveFor(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  cv_.wait_for(l, timeout, [&] { return closed_ || slot_.has_value(); });
  return TakeLocked();
}

void Channel::Close() {
  std::lock_guard l(mu_);
  closed_ = true;
  slot_.reset();
  cv_.notify_all();
}

bool Channel::Closed() const {
  std::lock_guard l(mu_);
  return closed_;
}

EventBus::~EventBus() { Close(); }

void EventBus::Close() {
  {
    std::lock_guard l(tasks_mu_);
    closed_ = true;
  }
  {
    // Wakes delivery tasks blocked on subscribers that stopped receiving.
    std::shared_lock l(mu_);
    for (auto& [topic, channels] : subs_)
      for (auto& ch : channels) ch->Close();
  }
  // Joined outside tasks_mu_; closed_ is already set, so Publish adds no more tasks.
  std::list<Task> tasks;
  {
    std::lock_guard l(tasks_mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks)
    if (t.thread.joinable()) t.thread.join();
}

// Needs tasks_mu_ held. The join is brief, since a delivery sets done after its last send.
void EventBus::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void EventBus::Publish(Event event) {
  std::vector<ChannelPtr> channels;
  {
    std::shared_lock l(mu_);
    auto it = subs_.find(event.Topic);
    if (it == subs_.end() || it->second.empty()) return;
    channels = it->second;
  }
  std::lock_guard l(tasks_mu_);
  if (closed_) return;
  ReapLocked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread th([event = std::move(event), channels = std::move(channels), done]() mutable {
    for (auto& ch : channels) ch->Send(event);
    done->store(true);
  });
  tasks_.push_back(Task{std::move(th), std::move(done)});
}

void EventBus::Subscribe(std::string_view topic, ChannelPtr channel) {
  if (!channel) return;
  std::unique_lock l(mu_);
  auto it = subs_.find(topic);
  if (it == subs_.end()) it = subs_.emplace(std::string(topic), std::vector<ChannelPtr>{}).first;
  it->second.push_back(std::move(channel));
}

}  // namespace qv::eventbus
