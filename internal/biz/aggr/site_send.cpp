/*
 * Sends a site's messages to its nodes, one change of the site at a time. KeyedLocks gives each
 * key in use a lock that the holding thread may take again. A SiteSend takes the site's lock,
 * reads the site as stored, and keeps the lock and the journal notes together until it ends. Add,
 * Patch and Full go through Versioned, which notes the version, publishes and then stores the next
 * one; Remove and State only publish. Done closes the notes, and without it or Leave the
 * destructor releases them.
 */
#include "internal/biz/aggr/site_send.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "internal/biz/aggr/site.h"
#include "internal/constant/errors.h"
#include "internal/model/pobj/site.h"
#include "pkg/context/blocking.h"
#include "pkg/log/log.h"

namespace qv::aggr {

// ---------------------------------------------------------------------------------------------
// KeyedLocks

template <class Key>
typename KeyedLocks<Key>::Hold KeyedLocks<Key>::Lock(const Context& ctx, const Key& key) {
  const auto me = std::this_thread::get_id();
  auto slot = [&]() -> Entry& {
    auto& e = entries_[key];
    if (!e) e = std::make_unique<Entry>();
    return *e;
  };
  {
    std::lock_guard lk(mu_);
    Entry& e = slot();
    // The quick path: a free key, or one this thread holds already. users rises only with the
    // first hold; nested holds count through depth alone.
    if (e.depth == 0 || e.owner == me) {
      if (e.depth++ == 0) {
        e.owner = me;
        ++e.users;
      }
      return Hold(this, key);
    }
  }
  BlockingScope blocked;
  std::unique_lock lk(mu_);
  // mu_ was let go since the first try, so the entry is looked up again. Counting in users before
  // the wait keeps Unlock from erasing it while e refers to it.
  Entry& e = slot();
  ++e.users;
  ++e.waiting;
  if (observe_ && e.depth > 0) {
    // The hook runs without mu_, because one that calls Blocked() would lock it twice.
    lk.unlock();
    observe_();
    lk.lock();
  }
  auto free = [&] { return e.depth == 0; };
  const auto deadline = ctx.Deadline();
  const bool got = deadline ? e.cv.wait_until(lk, *deadline, free) : (e.cv.wait(lk, free), true);
  --e.waiting;
  if (!got) {
    if (--e.users == 0) entries_.erase(key);
    return Hold();
  }
  // The count in users taken before the wait now stands for the holder, so it is not raised again.
  e.owner = me;
  e.depth = 1;
  return Hold(this, key);
}

template <class Key>
void KeyedLocks<Key>::Unlock(const Key& key) {
  bool handed = false;
  {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    Entry& e = *it->second;
    if (--e.depth > 0) return;
    e.owner = std::thread::id();
    // With one holder and one waiter, users goes from 2 to 1: the entry stays and the waiter is
    // woken. At 0 nobody refers to the entry any more.
    if (--e.users == 0) {
      entries_.erase(it);
      return;
    }
    handed = e.waiting > 0;
    e.cv.notify_one();
  }
  if (handed && observe_) observe_();
}

template <class Key>
size_t KeyedLocks<Key>::Blocked() const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& [key, e] : entries_)
    if (e->depth > 0) n += static_cast<size_t>(e->waiting);
  return n;
}

// The template bodies are in this .cpp, so a further key type needs a line here to link.
template class KeyedLocks<SFID>;
template class KeyedLocks<std::string>;

// ---------------------------------------------------------------------------------------------
// SiteSend

SiteSend::SiteSend(SiteBase& base, const Context& ctx, SFID site_id, std::vector<int64_t> notes)
    : base_(base), f_(base.f_), ctx_(ctx), site_id_(site_id), notes_(std::move(notes)) {
  // A constructor that throws gets no destructor call, so the notes are released here; hold_, a
  // member already built, unlocks by itself.
  try {
    hold_ = f_.site_locks_.Lock(ctx_, site_id_);
    if (!hold_) {
      log::Error("site change: waiting for an earlier change of the site timed out", {{"site", site_id_}});
      throw constant::ErrorExecNode;
    }
    Reread();
  } catch (...) {
    f_.d_.outbox.Release(notes_);
    throw;
  }
}

SiteSend::~SiteSend() {
  if (done_) return;
  // Runs while hold_ still has the site's lock, and catches because an exception leaving a
  // destructor ends the process.
  try {
    f_.d_.outbox.Release(notes_);
  } catch (const std::exception& e) {
    log::Error("send journal: releasing a note failed", {{"site", site_id_}, {"err", e.what()}});
  }
}

void SiteSend::Step(std::string_view step) {
  if (f_.opts_.on_step) f_.opts_.on_step(step);
  if (f_.opts_.crash_point != step) return;
  log::Warn("testing: crash point reached", {{"point", step}});
  ::kill(::getpid(), SIGKILL);
}

void SiteSend::Note(data::OutboxKind kind, SFID region) {
  Step("site_note");
  notes_.push_back(f_.d_.outbox.Add(ctx_, kind, site_id_, region));
}

void SiteSend::Reread() {
  auto s = f_.d_.sites.GetSiteByID(ctx_, site_id_);
  if (s.ID == 0)
    site_.reset();
  else
    site_ = std::move(s);
}

SiteNodes SiteSend::NodesOf(SFID region) {
  if (region == 0) return {};
  return f_.d_.nodes.GetByRegionID(ctx_, region);
}

// Stored 5 with 7 noted gives 8; stored 5 with 4 noted gives 5, or 6 with `skip`. Needs site_ to
// hold a site.
int64_t SiteSend::NextVersion(bool skip) {
  int64_t v = site_->Version;
  // A version noted and perhaps sent, but never stored as used, is not sent again.
  const int64_t noted = f_.d_.outbox.NotedVersion(site_id_);
  if (noted >= v) v = noted + 1;
  if (skip) v = std::max(v, site_->Version + 1);
  return v;
}

// The version is noted before the publish: if that throws, nothing is stored, yet NextVersion
// passes over the noted number. Once version 1 is confirmed, 2 is stored.
void SiteSend::Versioned(int64_t version, const std::function<void()>& send) {
  Step("site_version");
  f_.d_.outbox.RecordVersion(notes_, version);
  Step("site_publish");
  Publish(send);
  Step("site_confirmed");
  if (site_) {
    StoreSiteVersion(f_.d_.data, ctx_, site_id_, version + 1);
    Step("site_sent");
  }
}

void SiteSend::Add(const SiteNodes& nodes, const jsonx::Raw& doc) {
  Versioned(1, [&] { f_.d_.ats.AddSite(ctx_, nodes, doc); });
}

void SiteSend::Patch(const SiteNodes& nodes, const PartBuild& build) {
  entity::Site s = *site_;
  s.Version = NextVersion(false);
  entity::UpdateSiteConfigAtsCmd doc;
  entity::FillAtsEnvelope(s, doc);
  build(ctx_, s, doc);
  const jsonx::Raw raw{jsonx::ToJson(doc, /*escape_html=*/false)};
  Versioned(s.Version, [&] { f_.d_.ats.PatchSite(ctx_, nodes, raw); });
  Reread();
}

void SiteSend::Full(const SiteNodes& nodes, bool skip) {
  entity::Site s = *site_;
  s.Version = NextVersion(skip);
  const jsonx::Raw raw{jsonx::ToJson(base_.FullDocument(ctx_, s), /*escape_html=*/false)};
  Versioned(s.Version, [&] { f_.d_.ats.UpdateSite(ctx_, nodes, raw); });
  Reread();
}

void SiteSend::Remove(const SiteNodes& nodes) {
  Step("site_publish");
  Publish([&] { f_.d_.ats.RemoveSite(ctx_, nodes, site_id_); });
  Step("site_confirmed");
}

void SiteSend::State(const SiteNodes& nodes) {
  Step("site_publish");
  Publish([&] {
    // Goes by the stored state, not by what the caller changed, so a suspension undone before this
    // road read the site sends Recover.
    if (site_->IsDown == cmd::kSiteSuspended)
      f_.d_.ats.Suspend(ctx_, nodes, site_id_);
    else
      f_.d_.ats.Recover(ctx_, nodes, site_id_);
  });
  Step("site_confirmed");
}

void SiteSend::Publish(const std::function<void()>& send) {
  try {
    send();
  } catch (...) {
    publish_failed_ = true;
    throw;
  }
}

void SiteSend::Done() {
  Step("site_done");
  // done_ is set last: if this call throws, the destructor still releases the notes.
  f_.d_.outbox.Done(notes_);
  done_ = true;
}

void StoreSiteVersion(data::TransactionRepo& data, const Context& ctx, SFID site_id, int64_t next) {
  // By the primary key alone: on MariaDB the deletion index's lock as well would be taken in
  // the other order than a change's transaction takes them.
  data.DB(ctx).Unscoped().UpdateWhere<pobj::Site>(data::Where("f_id = ? AND f_version < ?", site_id, next),
                                                  {{"f_version", next}});
}

}  // namespace qv::aggr
