/*
 * Carries a plan's new limits to its sites: it lists the bindings, works out each one's bandwidth
 * and sends one notice per site. The event's notes sit in a map that shrinks as sends take them
 * over, and what remains at the end is released.
 */
#include "internal/biz/aggr/plan_limit_event.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::aggr {

int64_t BandwidthToSend(int64_t plan_bandwidth, const eventbus::PlanBinding& binding) {
  if (binding.EnableCustomBandwidthLimit != 1) return std::max<int64_t>(plan_bandwidth, 0);
  if (plan_bandwidth <= 0) return binding.CustomBandwidthLimit;
  return std::min(plan_bandwidth, binding.CustomBandwidthLimit);
}

void PlanLimitNotice::operator()(const Context& ctx, const eventbus::PlanLimit& limit) const {
  std::unordered_map<snowflake::SFID, int64_t> notes(limit.Notes.begin(), limit.Notes.end());
  // Releases from a destructor so that it also happens when the listing throws, in which case all
  // notes are still in the map. It is declared after notes and therefore destroyed before it.
  struct Rest {
    const PlanLimitNotice& h;
    std::unordered_map<snowflake::SFID, int64_t>& notes;
    ~Rest() {
      std::vector<int64_t> left;
      for (const auto& [site, note] : notes) left.push_back(note);
      if (!left.empty() && h.release) h.release(left);
    }
  } rest{*this, notes};
  const std::vector<eventbus::PlanBinding> found = bindings(ctx, limit.PlanID);
  log::Debug(fmt::format("套餐id={}变动，需调整所有相关站点的限制，涉及站点数{},参数：带宽Kbps,缓存TTL秒，文件体积byte,{{{} {} {} {}}}",
                         limit.PlanID, found.size(), limit.PlanID, limit.LimitBandwidth, limit.LimitCacheTTL,
                         limit.LimitFileSize));
  for (const eventbus::PlanBinding& b : found) {
    // Stays 0 for a binding that the event brought no note for.
    int64_t note = 0;
    if (auto it = notes.find(b.SiteID); it != notes.end()) {
      note = it->second;
      notes.erase(it);  // the send owns it now, done or released
    }
    try {
      notice(ctx,
             cmd::NoticeNodePlanChangedCmd{.SiteID = b.SiteID,
                                           .LimitFileSize = limit.LimitFileSize,
                                           .LimitCacheTTL = limit.LimitCacheTTL,
                                           .LimitBandwidth = BandwidthToSend(limit.LimitBandwidth, b)},
             note);
    } catch (const std::exception& e) {
      log::Error(e.what());
    }
  }
}

}  // namespace qv::aggr
