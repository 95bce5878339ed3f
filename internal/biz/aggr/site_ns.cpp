// The name-server check: the platform's name servers, the table of results by domain, the check
// of one site and the pass over every site on the bounded pool.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "internal/biz/aggr/site.h"
#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

std::string ErrText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

}  // namespace

std::optional<SiteNsStatusItem> SiteNsStatusTable::Get(const std::string& domain) const {
  std::shared_lock l(mu_);
  auto it = items_.find(domain);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void SiteNsStatusTable::Set(const std::string& domain, SiteNsStatusItem item) {
  std::unique_lock l(mu_);
  items_[domain] = std::move(item);
}

SiteNsStatusItem GetNsInfo(const SiteNsStatusTable& table, const entity::Site& site,
                           const std::vector<std::string>& platform) {
  if (auto item = table.Get(site.Domain)) return *item;
  return SiteNsStatusItem{.NSStatus = -1, .NSRecord = {}, .ReplaceNSRecord = platform};
}

int64_t CheckNSIsSame(std::vector<std::string>& found, std::vector<std::string>& platform) {
  if (found.size() != platform.size()) return -1;
  std::sort(found.begin(), found.end());
  std::sort(platform.begin(), platform.end());
  return found == platform ? 1 : -1;
}

std::vector<std::string> SiteBase::getSystemNsSet(const Context& ctx) {
  std::optional<entity::System> rec;
  try {
    rec = f_.d_.system.Get(ctx, cmd::SystemGetCmd{.ID = 0, .Key = std::string(entity::kKeyNsSrv)});
  } catch (const std::exception& e) {
    log::Error(fmt::format("获取系统ns_srv失败: {}", ErrText(e)));
    throw constant::ErrorGetSystem;
  }
  if (!rec || !rec->NsSrv || rec->NsSrv->domain_names.empty()) {
    log::Error("系统ns_srv值为空");
    throw constant::ErrorGetSystem;
  }
  return Split(rec->NsSrv->domain_names, ',');
}

NsCheckResult SiteBase::CheckNSDO(const Context& ctx, SFID site_id) {
  entity::Site site;
  try {
    site = f_.d_.sites.GetSiteByID(ctx, site_id);
  } catch (const std::exception& e) {
    throw constant::ErrorGetSite.WithDetail(ErrText(e));
  }
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  auto platform = getSystemNsSet(ctx);
  return NsCheckResult{.SiteID = site.ID, .Item = GetNsInfo(f_.ns_table_, site, platform)};
}

NsCheckResult SiteBase::ValidateNS(const Context& ctx, SFID site_id) {
  entity::Site site;
  try {
    site = f_.d_.sites.GetSiteByID(ctx, site_id);
  } catch (const std::exception& e) {
    throw constant::ErrorGetSite.WithDetail(ErrText(e));
  }
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  auto found = f_.lookup_(site.Domain);
  auto platform = getSystemNsSet(ctx);
  SiteNsStatusItem item;
  item.NSStatus = CheckNSIsSame(found, platform);
  item.NSRecord = std::move(found);
  item.ReplaceNSRecord = std::move(platform);
  f_.ns_table_.Set(site.Domain, item);
  return NsCheckResult{.SiteID = site_id, .Item = std::move(item)};
}

void SiteBase::CheckDomainNs(const std::string& domain, std::vector<std::string> platform) {
  std::vector<std::string> found;
  for (int i = 0; i < f_.opts_.ns_attempts; ++i) {
    found = f_.lookup_(domain);
    if (!found.empty()) break;
    if (!f_.ns_pool_.Pause(f_.opts_.ns_retry_pause)) return;  // shutting down
  }
  SiteNsStatusItem item;
  item.NSStatus = CheckNSIsSame(found, platform);
  item.NSRecord = std::move(found);
  item.ReplaceNSRecord = std::move(platform);
  f_.ns_table_.Set(domain, std::move(item));
}

namespace {

// Sites read per statement of a walk, and the checks of one walk queued or running at once: the
// walk holds a page, never the list of every site.
constexpr int64_t kNsPage = 512;
constexpr std::size_t kNsInFlight = 64;

// The walk's checks in flight; shared with them, since a dropped queue outlives the walk.
struct NsGate {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t in_flight = 0;
};

}  // namespace

void SiteBase::NsCheckTask(const Context& ctx) {
  log::Info("域名NS检查任务开始..");
  auto page = f_.d_.sites.DomainsAfter(ctx, 0, kNsPage);
  if (page.empty()) return;
  auto platform = getSystemNsSet(ctx);
  {
    std::lock_guard l(f_.pending_mu_);
    f_.ns_platform_ = std::move(platform);
  }
  SiteFactory* f = &f_;
  if (!f_.ns_walk_.TrySubmit([f, ctx, page = std::move(page)]() mutable { SiteBase(*f).WalkNs(ctx, std::move(page)); }))
    log::Info("域名NS检查：上一轮检查未结束，本轮随下一轮进行");
}

void SiteBase::WalkNs(const Context& ctx, std::vector<std::pair<SFID, std::string>> page) {
  SiteFactory* f = &f_;
  auto gate = std::make_shared<NsGate>();
  size_t queued = 0, skipped = 0;
  for (;;) {
    for (const auto& site : page) {
      const std::string& domain = site.second;
      {
        std::unique_lock l(gate->mu);
        while (gate->in_flight >= kNsInFlight) {
          // The pool's stop drops what is queued, which then never leaves the gate.
          if (f_.ns_pool_.Stopped()) return;
          gate->cv.wait_for(l, std::chrono::milliseconds(100));
        }
      }
      std::vector<std::string> platform;
      {
        std::lock_guard l(f_.pending_mu_);
        if (!f_.pending_ns_.insert(domain).second) {
          ++skipped;
          continue;
        }
        platform = f_.ns_platform_;
      }
      {
        std::lock_guard l(gate->mu);
        ++gate->in_flight;
      }
      auto done = [f, gate, domain] {
        {
          std::lock_guard l(f->pending_mu_);
          f->pending_ns_.erase(domain);
        }
        {
          std::lock_guard l(gate->mu);
          --gate->in_flight;
        }
        gate->cv.notify_one();
      };
      bool ok = f_.ns_pool_.TrySubmit([f, domain, platform = std::move(platform), done]() mutable {
        try {
          SiteBase(*f).CheckDomainNs(domain, std::move(platform));
        } catch (const std::exception& e) {
          log::Error("域名NS检查失败", {{"domain", domain}, {"err", ErrText(e)}});
        }
        done();
      });
      if (ok) {
        ++queued;
        continue;
      }
      done();
      if (f_.ns_pool_.Stopped()) return;
      log::Error("域名NS检查任务队列已满", {{"domain", domain}});
    }
    if (static_cast<int64_t>(page.size()) < kNsPage) break;
    const SFID last = page.back().first;
    try {
      page = f_.d_.sites.DomainsAfter(ctx, last, kNsPage);
    } catch (const std::exception& e) {
      log::Error(fmt::format("ns检查更新任务失败:{}", ErrText(e)));
      break;
    }
    if (page.empty()) break;
  }
  if (skipped) log::Info("域名NS检查：上一轮检查未结束的域名本轮跳过", {{"skipped", skipped}, {"queued", queued}});
}

}  // namespace qv::aggr
