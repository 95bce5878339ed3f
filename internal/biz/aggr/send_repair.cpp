#include "internal/biz/aggr/send_repair.h"

#include <map>
#include <vector>

#include "internal/biz/aggr/site.h"
#include "pkg/log/log.h"

namespace qv::aggr {

SendRepair::SendRepair(data::Outbox& outbox, SiteFactory& sites, NoticeSender notices, std::chrono::milliseconds retry,
                       bool background)
    : outbox_(outbox), sites_(sites), notices_(std::move(notices)), retry_(retry) {
  if (background) thread_ = std::thread([this] { Run(); });
}

SendRepair::~SendRepair() {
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
      log::Error("send journal: repair pass failed", {{"err", e.what()}});
      clean = false;
    }
  }
}

bool SendRepair::RunOnce(const Context& ctx) {
  auto notes = outbox_.Abandoned();
  if (notes.empty()) return true;
  log::Info("send journal: repairing", {{"notes", notes.size()}});
  struct SiteNotes {
    std::vector<int64_t> ids;
    std::vector<snowflake::SFID> regions;
    bool changed = false;
    bool down = false;
  };
  std::map<int64_t, SiteNotes> by_site;
  std::vector<int64_t> finished;
  bool clean = true;
  for (const auto& n : notes) {
    if (ctx.Done()) return false;
    if (n.Kind == static_cast<int32_t>(data::OutboxKind::DnsNotice)) {
      try {
        notices_(ctx.WithTimeout(std::chrono::seconds(10)), n.Body);
        finished.push_back(n.ID);
      } catch (const std::exception& e) {
        log::Error("send journal: notice not confirmed", {{"err", e.what()}});
        clean = false;
      }
      continue;
    }
    auto& s = by_site[n.SiteID];
    s.ids.push_back(n.ID);
    s.regions.push_back(n.RegionID);
    s.changed = s.changed || n.Kind == static_cast<int32_t>(data::OutboxKind::SiteChange);
    s.down = s.down || n.Kind == static_cast<int32_t>(data::OutboxKind::SiteDown);
  }
  for (auto& [site, s] : by_site) {
    if (ctx.Done()) break;
    if (sites_.NewSiteBase()->RepairSends(ctx.WithTimeout(std::chrono::seconds(30)), site, s.regions, s.changed,
                                           s.down))
      finished.insert(finished.end(), s.ids.begin(), s.ids.end());
    else
      clean = false;
  }
  try {
    outbox_.Remove(finished);
  } catch (const std::exception& e) {
    log::Error("send journal: removing finished notes failed", {{"err", e.what()}});
    clean = false;
  }
  log::Info("send journal: repair pass done", {{"finished", finished.size()}, {"left", notes.size() - finished.size()}});
  return clean && !ctx.Done();
}

}  // namespace qv::aggr
