#pragma once
// The send journal: what a change is about to send to the edge (node messages, DNS notices) is
// noted here, durably and outside the change's own transaction, before it is published, and the
// note is removed once the change has ended and its sends were confirmed. Notes left behind (a
// crash, a failed commit, an unconfirmed send) are finished by a repair pass.
//
// SQLite keeps the journal in a file of its own beside the database ("<db>.outbox"), so that a
// note can be written while the change's write transaction holds the database; PostgreSQL and
// MySQL keep it in the same database over a small pool of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/describe/class.hpp>

#include "internal/data/db/config.h"
#include "internal/data/db/schema.h"
#include "pkg/clock/clock.h"

namespace qv::data {

class Data;

enum class OutboxKind : int32_t {
  SiteCreate = 1,  // "AddSite" of a new site: repaired by "RemoveSite" unless the site is live
  SiteChange = 2,  // a change sent to a site's nodes: repaired by a full resend with a new version
  DnsNotice = 3,   // one DNS change notice: repaired by publishing it again
  SiteDown = 4,    // "Suspend" or "Recover": repaired by sending the stored state
};

struct OutboxRecord {
  int64_t ID = 0;
  int32_t Kind = 0;
  int64_t SiteID = 0;
  int64_t RegionID = 0;  // the site's region when the note was written
  std::string Body;      // the DNS notice of a DnsNotice note
  int64_t CreatedAt = 0;

  static const ::qv::data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(OutboxRecord, (), (ID, Kind, SiteID, RegionID, Body, CreatedAt))

class Outbox {
 public:
  // Opens (and migrates) the journal's own store for the database `main` describes.
  static std::unique_ptr<Outbox> Open(const DBConfig& main, std::function<int64_t()> next_id, const Clock& clock);
  ~Outbox();

  // Writes the note and returns its id; it belongs to this process until Done or Release.
  // Throws (ErrorData) when it cannot be written: nothing may be sent then.
  int64_t Add(OutboxKind kind, int64_t site_id, int64_t region_id, std::string body = {});
  // The change ended and its sends were confirmed: the note goes.
  void Done(int64_t id);
  // The change failed after sending, or its sends were not confirmed: the note stays for the
  // repair pass, which is woken.
  void Release(int64_t id);

  // Notes that no running change of this process holds, oldest first.
  std::vector<OutboxRecord> Abandoned();
  // Removes notes the repair pass has finished.
  void Remove(const std::vector<int64_t>& ids);

  // The lowest version a site's next message may carry: above every version this process sent.
  int64_t VersionFloor(int64_t site_id);
  void RaiseVersionFloor(int64_t site_id, int64_t next);

  // Called when a note is released (the repair pass waits on it).
  void OnRelease(std::function<void()> fn);

 private:
  explicit Outbox(std::unique_ptr<Data> store);
  std::unique_ptr<Data> store_;
  std::mutex mu_;
  std::unordered_set<int64_t> live_;
  std::unordered_map<int64_t, int64_t> floors_;
  std::function<void()> on_release_;
};

}  // namespace qv::data
