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

SendRepair::SendRepair(data::Outbox& outbox, SiteFactory& sites, std::chrono::milliseconds retry, bool background)
    : outbox_(outbox), sites_(sites), retry_(retry), pause_(retry) {
  if (!background) return;
  thread_ = std::thread([this] { Run(); });
  outbox_.OnRelease([this] { Wake(); });
}

SendRepair::~SendRepair() {
  if (thread_.joinable()) outbox_.OnRelease(nullptr);
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  stop_.Cancel();
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SendRepair::Wake() {
  {
    std::lock_guard lk(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void SendRepair::Run() {
  bool clean = true;
  while (true) {
    {
      std::unique_lock lk(mu_);
      if (clean)
        cv_.wait(lk, [&] { return stopping_ || woken_; });
      else
        cv_.wait_for(lk, pause_, [&] { return stopping_ || woken_; });
      if (stopping_) return;
      woken_ = false;
    }
    try {
      clean = RunOnce(stop_);
    } catch (const std::exception& e) {
      if (stop_.Done()) return;
      if (!waiting_) log::Error("send journal: repair pass failed", {{"err", e.what()}});
      waiting_ = true;
      clean = false;
    }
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
  std::map<int64_t, std::vector<data::OutboxRecord>> by_site;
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
      if (result == RepairResult::kDone) finished += site_notes.size();
      // The other sites' sends would meet the same broker.
      if (result == RepairResult::kBrokerFailed) break;
    }
  }
  const size_t left = notes.size() - finished;
  if (left == 0) {
    if (waiting_) log::Info("send journal: every waiting note finished", {{"finished", finished}});
    waiting_ = false;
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
