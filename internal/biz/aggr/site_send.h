#pragma once
// The one road of a site's node messages. Every send about a site (creation, settings, rules,
// proxied records, plan limits, suspension and recovery, deletion, region move, node syncs and the
// repair pass) takes a SiteSend: it holds the site's own lock and the change's journal notes
// together, builds each message under that lock from what is stored then, and ends either done
// (the notes go) or released to the repair pass. One site's messages therefore leave in the order
// of its changes and never carry a state older than one sent before; different sites never wait
// for each other.
//
// Versions: the version a message carries is written to the change's notes before the message
// leaves, and stored in t_site once the broker confirmed it. The next message of the site takes
// the larger of the stored version and one above every version still noted, so no version is
// ever sent twice, also after a kill between the confirmation and the store.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/biz/aggr/site_messenger.h"
#include "internal/data/db/data.h"
#include "internal/data/db/outbox.h"
#include "internal/model/entity/site.h"
#include "internal/model/entity/site_ats.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace qv::aggr {

using snowflake::SFID;

// One lock per key in use (a site id, or the domain of a site being created), made on demand and
// dropped once nobody holds or waits for it. A thread that holds a key may take it again.
template <class Key>
class KeyedLocks {
 public:
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : locks_(std::exchange(o.locks_, nullptr)), key_(std::move(o.key_)) {}
    Hold& operator=(Hold&& o) noexcept {
      if (this != &o) {
        Reset();
        locks_ = std::exchange(o.locks_, nullptr);
        key_ = std::move(o.key_);
      }
      return *this;
    }
    ~Hold() { Reset(); }
    void Reset() {
      if (locks_) std::exchange(locks_, nullptr)->Unlock(key_);
    }
    explicit operator bool() const { return locks_ != nullptr; }

   private:
    friend class KeyedLocks;
    Hold(KeyedLocks* locks, Key key) : locks_(locks), key_(std::move(key)) {}
    KeyedLocks* locks_ = nullptr;
    Key key_{};
  };

  // `observe` (tests) is called whenever a thread starts waiting or a lock someone waits for is
  // let go.
  explicit KeyedLocks(std::function<void()> observe = {}) : observe_(std::move(observe)) {}

  // Waits no longer than the Context's deadline; an empty Hold when it passed first.
  Hold Lock(const Context& ctx, const Key& key);
  // Threads waiting for a key that someone holds (tests).
  size_t Blocked() const;

 private:
  struct Entry {
    std::thread::id owner;
    int depth = 0;
    int users = 0;    // holders and waiters
    int waiting = 0;
    std::condition_variable cv;
  };
  void Unlock(const Key& key);

  mutable std::mutex mu_;
  std::unordered_map<Key, std::unique_ptr<Entry>> entries_;
  std::function<void()> observe_;
};

class SiteFactory;
class SiteBase;

// The failure a change answers when its message cannot be sent (or it waited too long for an
// earlier change of the site): logged under `what`, answered as `error`.
struct SendFailure {
  std::string_view what;
  Error error;
};

// Adds a message's part to the document of the site as stored (the envelope filled already).
using PartBuild = std::function<void(const Context&, const entity::Site&, entity::UpdateSiteConfigAtsCmd&)>;

class SiteSend {
 public:
  // Begins the road of `site_id` with the notes its change wrote (more may be added): takes the
  // site's lock, waiting no longer than the Context's deadline (then ErrorExecNode, the notes
  // released), and reads the site as stored.
  SiteSend(SiteBase& base, const Context& ctx, SFID site_id, std::vector<int64_t> notes);
  // A road that did not end Done releases its notes to the repair pass.
  ~SiteSend();
  SiteSend(const SiteSend&) = delete;
  SiteSend& operator=(const SiteSend&) = delete;

  // A note of its own, in a short statement: for sends whose change has no transaction before
  // them (a deletion, a node's sync, a plan limit).
  void Note(data::OutboxKind kind, SFID region);
  std::vector<int64_t>& notes() { return notes_; }

  // The live site as stored now (read again after each send), none once it is deleted.
  const std::optional<entity::Site>& site() const { return site_; }
  void Reread();
  // The nodes of a region (empty when it has none).
  SiteNodes NodesOf(SFID region);

  // "AddSite" with the creation document (it carries version 1, noted first).
  void Add(const SiteNodes& nodes, const jsonx::Raw& doc);
  // "PatchSite" with the part `build` adds to the envelope of the stored site, at the next
  // version; the version is stored once the broker confirmed it.
  void Patch(const SiteNodes& nodes, const PartBuild& build);
  // "UpdateSite" with the full document as stored, at the next version. `skip`: one version
  // higher still (the repair of a note written before versions were noted).
  void Full(const SiteNodes& nodes, bool skip = false);
  // "RemoveSite".
  void Remove(const SiteNodes& nodes);
  // "Suspend" or "Recover", as stored.
  void State(const SiteNodes& nodes);

  // The journal step `step` was reached (crash points).
  void Step(std::string_view step);
  // The change ended and every send was confirmed: the notes go.
  void Done();
  // Leaves the notes as they are, for the next repair pass (not woken).
  void Leave() { done_ = true; }
  // A message was refused or not confirmed (rather than not built or not noted).
  bool publish_failed() const { return publish_failed_; }

 private:
  void Publish(const std::function<void()>& send);
  int64_t NextVersion(bool skip);
  // Sends the document at `version` (durable in the notes first) and stores the version as used.
  void Versioned(int64_t version, const std::function<void()>& send);

  SiteBase& base_;
  SiteFactory& f_;
  Context ctx_;
  SFID site_id_;
  std::vector<int64_t> notes_;
  KeyedLocks<SFID>::Hold hold_;
  std::optional<entity::Site> site_;
  bool done_ = false;
  bool publish_failed_ = false;
};

// The one write of a site's version: `next` is what its next message carries (never lowered).
void StoreSiteVersion(data::TransactionRepo& data, const Context& ctx, SFID site_id, int64_t next);

}  // namespace qv::aggr
