#pragma once
// The send journal: the table t_send_outbox of the service's own database. A site change notes
// what it is about to send to the nodes in a short statement of its own before it sends (no
// transaction is open while it waits for the broker), and removes the note once the change has
// ended and its sends were confirmed; notes left behind (a crash, a failed commit, an unconfirmed
// send) are finished by the repair pass. DNS notices are written inside their change's
// transaction and published by the DNS notifier's own publisher (repo::NewDNSNotifier).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/data/db/send_outbox.h"
#include "pkg/context/context.h"

namespace qv::data {

class Data;

enum class OutboxKind : int32_t {
  SiteCreate = 1,  // "AddSite" of a new site: repaired by "RemoveSite" unless the site is live
  SiteChange = 2,  // a change sent to a site's nodes: repaired by a full resend with a new version
  DnsNotice = 3,   // one DNS change notice: published by the DNS notifier's publisher
  SiteDown = 4,    // "Suspend" or "Recover": repaired by sending the stored state
};

using OutboxRecord = SendOutbox;

// An earlier service kept the journal in an SQLite file of its own beside the database
// ("<database>.outbox"). When `db_path` has one, its notes go into the table in one transaction
// (ids, kinds, sites, regions, bodies and times kept; notes already there are skipped) and the
// file becomes "<file>.imported". A file that cannot be read is logged as a warning and becomes
// "<file>.unreadable", its notes not imported. Answers the notes added; throws only when the
// table refused them (the file then stays).
int64_t ImportJournalFile(Data& data, const std::string& db_path);

class Outbox {
 public:
  // The table is created by the migration of `data`, which must outlive the journal.
  explicit Outbox(Data& data);

  // Writes the note and returns its id; it belongs to this process until Done or Release. Outside
  // a transaction it is written and committed at once; inside the Context's transaction it commits
  // with it (and is forgotten on rollback). Throws (ErrorData) when it cannot be written: nothing
  // may be sent then.
  int64_t Add(const Context& ctx, OutboxKind kind, int64_t site_id, int64_t region_id);
  // The change ended and its sends were confirmed: the note goes.
  void Done(int64_t id);
  // The change failed after sending, or its sends were not confirmed: the note stays for the
  // repair pass, which is woken.
  void Release(int64_t id);

  // Site notes that no running change of this process holds, oldest first.
  std::vector<OutboxRecord> Abandoned();
  // Removes notes the repair pass has finished.
  void Remove(const std::vector<int64_t>& ids);

  // The lowest version a site's next message may carry: above every version this process sent.
  int64_t VersionFloor(int64_t site_id);
  void RaiseVersionFloor(int64_t site_id, int64_t next);

  // Called when a note is released (the repair pass waits on it).
  void OnRelease(std::function<void()> fn);

 private:
  Data& data_;
  std::mutex mu_;
  std::unordered_set<int64_t> live_;
  std::unordered_map<int64_t, int64_t> floors_;
  std::function<void()> on_release_;
};

}  // namespace qv::data
