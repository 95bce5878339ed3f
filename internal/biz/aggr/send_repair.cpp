/*
 * Retries the sends that site changes left behind as notes. A bell wakes a worker thread, each
 * pass groups the abandoned notes by site and lets the site aggregate repair them, and the result
 * decides whether the thread then sleeps until the next ring or only for a growing pause. Shutdown
 * closes the bell, cancels the pass and joins the thread.
 */
#include "internal/biz/aggr/send_repair.h"

#include <algorithm>
#include <map>
#include <vector>

#include "internal/biz/aggr/site.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {
// While notes keep waiting, the summary is repeated this seldom, and the pause between passes
// grows to this bound.
constexpr auto kQuietSummary = std::chrono::seconds(30);
constexpr std::chrono::milliseconds kLongestPause = std::chrono::seconds(60);
}  // namespace

void RepairBell::Ring() {
  {
    // The flag changes under the mutex, so a ring that arrives between the waiter's check and its
    // sleep is not lost.
    std::lock_guard lk(mu_);
    rung_ = true;
  }
  cv_.notify_all();
}

void RepairBell::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool RepairBell::Wait(std::optional<std::chrono::milliseconds> pause) {
  std::unique_lock lk(mu_);
  const auto ready = [&] { return closed_ || rung_; };
  if (pause)
    cv_.wait_for(lk, *pause, ready);
  else
    cv_.wait(lk, ready);
  // Closing wins over a pending ring. A pause that runs out returns true just like a ring, and
  // several rings before one wait are taken as a single wake.
  if (closed_) return false;
  rung_ = false;
  return true;
}

SendRepair::SendRepair(data::Outbox& outbox, SiteFactory& sites, RepairBell& bell, std::chrono::milliseconds retry)
    : outbox_(outbox), sites_(sites), bell_(&bell), retry_(retry), pause_(retry) {
  // Started in the constructor body, when every member Run uses is initialised.
  thread_ = std::thread([this] { Run(); });
}

SendRepair::SendRepair(data::Outbox& outbox, SiteFactory& sites) : outbox_(outbox), sites_(sites) {}

SendRepair::~SendRepair() {
  // Closing wakes a sleeping thread and cancelling stops a running pass; both must come before the
  // join, which would otherwise wait forever.
  if (bell_) bell_->Close();
  stop_.Cancel();
  if (thread_.joinable()) thread_.join();
}

void SendRepair::Run() {
  // Starts as true, so the first pass waits for a ring instead of a timer.
  bool clean = true;
  while (bell_->Wait(clean ? std::nullopt : std::optional(pause_))) {
    try {
      clean = RunOnce(stop_);
    } catch (const std::exception& e) {
      if (stop_.Done()) return;
      // Logged only when nothing was waiting yet, so a failure that repeats does not fill the log.
      if (!waiting_) log::Error("send journal: repair pass failed", {{"err", e.what()}});
      waiting_ = true;
      clean = false;
    }
    // Doubles after each failed pass and resets after a clean one. With a retry of 5 s the pauses
    // are 10, 20, 40 and then 60 s. A retry above 60 s becomes its own bound.
    pause_ = clean ? retry_ : std::min(pause_ * 2, std::max(retry_, kLongestPause));
  }
}

bool SendRepair::RunOnce(const Context& ctx) {
  auto notes = outbox_.Abandoned();
  if (notes.empty()) {
    if (waiting_) log::Info("send journal: every waiting note finished");
    waiting_ = false;
    return true;
  }
  // One repair covers all notes of a site, so they are counted as finished together.
  std::map<int64_t, std::vector<data::SendOutbox>> by_site;
  for (const auto& n : notes) by_site[n.SiteID].push_back(n);
  size_t finished = 0;
  std::string last_error = "the broker connection is down";
  // With the broker away every send would fail: nothing is tried until it is back.
  if (sites_.BrokerConnected()) {
    last_error.clear();
    for (auto& [site, site_notes] : by_site) {
      if (ctx.Done()) break;
      const auto result =
          sites_.NewSiteBase()->RepairSends(ctx.WithTimeout(std::chrono::seconds(30)), site, &last_error);
      // Any other result leaves the site's notes waiting, and unless the broker failed the pass
      // moves on to the next site.
      if (result == RepairResult::kDone) finished += site_notes.size();
      // The other sites' sends would meet the same broker.
      if (result == RepairResult::kBrokerFailed) break;
    }
  }
  const size_t left = notes.size() - finished;
  if (left == 0) {
    if (waiting_) log::Info("send journal: every waiting note finished", {{"finished", finished}});
    waiting_ = false;
    // A cancelled pass does not report itself clean, even with every note finished.
    return !ctx.Done();
  }
  const auto now = std::chrono::steady_clock::now();
  if (!waiting_ || now - reported_at_ >= kQuietSummary) {
    log::Warn("send journal: notes wait for the broker or the database",
              {{"waiting", left}, {"since", notes.front().CreatedAt}, {"finished", finished}, {"err", last_error}});
    reported_at_ = now;
  }
  waiting_ = true;
  return false;
}

}  // namespace qv::aggr
