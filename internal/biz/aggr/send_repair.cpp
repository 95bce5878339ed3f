#include "internal/biz/aggr/send_repair.h"

#include <map>
#include <vector>

#include "internal/biz/aggr/site.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {
// While the count of waiting notes does not change, the summary is repeated this seldom.
constexpr auto kQuietSummary = std::chrono::seconds(60);
}  // namespace

SendRepair::SendRepair(data::Outbox& outbox, SiteFactory& sites, std::chrono::milliseconds retry, bool background)
    : outbox_(outbox), sites_(sites), retry_(retry) {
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
        cv_.wait_for(lk, retry_, [&] { return stopping_ || woken_; });
      if (stopping_) return;
      woken_ = false;
    }
    try {
      clean = RunOnce(stop_);
    } catch (const std::exception& e) {
      if (!clean && stop_.Done()) return;
      log::Error("send journal: repair pass failed", {{"err", e.what()}});
      clean = false;
    }
  }
}

bool SendRepair::RunOnce(const Context& ctx) {
  auto notes = outbox_.Abandoned();
  if (notes.empty()) {
    if (waiting_) log::Info("send journal: every waiting note finished");
    waiting_ = false;
    reported_ = 0;
    return true;
  }
  struct SiteNotes {
    std::vector<int64_t> ids;
    std::vector<snowflake::SFID> regions;
    bool changed = false;
    bool down = false;
  };
  std::map<int64_t, SiteNotes> by_site;
  for (const auto& n : notes) {
    auto& s = by_site[n.SiteID];
    s.ids.push_back(n.ID);
    s.regions.push_back(n.RegionID);
    s.changed = s.changed || n.Kind == static_cast<int32_t>(data::OutboxKind::SiteChange);
    s.down = s.down || n.Kind == static_cast<int32_t>(data::OutboxKind::SiteDown);
  }
  std::vector<int64_t> finished;
  std::string last_error;
  for (auto& [site, s] : by_site) {
    if (ctx.Done()) break;
    if (sites_.NewSiteBase()->RepairSends(ctx.WithTimeout(std::chrono::seconds(30)), site, s.regions, s.changed,
                                           s.down, &last_error))
      finished.insert(finished.end(), s.ids.begin(), s.ids.end());
  }
  bool removed = true;
  try {
    outbox_.Remove(finished);
  } catch (const std::exception& e) {
    last_error = e.what();
    removed = false;
  }
  const size_t left = notes.size() - (removed ? finished.size() : 0);
  if (left == 0) {
    if (waiting_) log::Info("send journal: every waiting note finished", {{"finished", finished.size()}});
    waiting_ = false;
    reported_ = 0;
    return !ctx.Done();
  }
  // One line for the whole pass, and only when the picture changed or a while has passed.
  const auto now = std::chrono::steady_clock::now();
  if (!waiting_ || left != reported_ || now - reported_at_ >= kQuietSummary) {
    log::Warn("send journal: notes wait for the broker or the database",
              {{"waiting", left}, {"since", notes.front().CreatedAt}, {"finished", finished.size()}, {"err", last_error}});
    reported_ = left;
    reported_at_ = now;
  }
  waiting_ = true;
  return false;
}

}  // namespace qv::aggr
