#pragma once
// The send journal: the table t_send_outbox of the service's own database. A site change writes
// its note inside its own transaction (or, when nothing is stored before it sends, in a short
// statement of its own), records on it the version its message carries before the message
// leaves, and removes it once the change has ended and its sends were confirmed; notes left
// behind (a crash, a failed commit, an unconfirmed send) are finished by the repair pass. DNS
// notices are written inside their change's transaction and published by the DNS notifier's own
// publisher (repo::NewDNSNotifier).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/data/db/send_outbox.h"
#include "pkg/context/context.h"

namespace qv::data {

class Data;

enum class OutboxKind : int32_t {
  SiteCreate = 1,  // "AddSite" of a new site: repaired by "RemoveSite" unless the site is live
                   // (then as SiteChange: a plan limit may have changed during the creation)
  SiteChange = 2,  // a change sent to a site's nodes: repaired by a full resend with a new version,
                   // and "RemoveSite" to a noted region the site is no longer in
  DnsNotice = 3,   // one DNS change notice: published by the DNS notifier's publisher
  SiteDown = 4,    // "Suspend" or "Recover": repaired by sending the stored state
};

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
  // `on_release` runs whenever a note is released or left to the repair pass (empty: nothing).
  explicit Outbox(Data& data, std::function<void()> on_release = {});

  // Writes the note and returns its id; it belongs to this process until Done or Release. Outside
  // a transaction it is written and committed at once; inside the Context's transaction it commits
  // with it (and is forgotten on rollback). Throws (ErrorData) when it cannot be written: nothing
  // may be sent then.
  int64_t Add(const Context& ctx, OutboxKind kind, int64_t site_id, int64_t region_id);
  // A note written as Add writes it, but left to the repair pass at once (woken once it commits):
  // a change whose sends another part of the service makes, or none.
  int64_t Leave(const Context& ctx, OutboxKind kind, int64_t site_id, int64_t region_id);
  // The change ended and its sends were confirmed: the notes go.
  void Done(const std::vector<int64_t>& ids);
  void Done(int64_t id) { Done(std::vector<int64_t>{id}); }
  // The change failed after sending, or its sends were not confirmed: the notes stay for the
  // repair pass, which is woken.
  void Release(const std::vector<int64_t>& ids);
  void Release(int64_t id) { Release(std::vector<int64_t>{id}); }

  // The version the notes' message is about to carry, written before it leaves; throws when it
  // cannot be written or none of the notes is left (nothing may be sent then).
  void RecordVersion(const std::vector<int64_t>& ids, int64_t version);
  // The highest version noted for the site, 0 when none: a message that was sent but whose
  // version was not stored as used.
  int64_t NotedVersion(int64_t site_id);

  // Site notes that no running change of this process holds, oldest first.
  std::vector<SendOutbox> Abandoned();
  // The same, of one site.
  std::vector<SendOutbox> Abandoned(int64_t site_id);

 private:
  Data& data_;
  std::mutex mu_;
  std::unordered_set<int64_t> live_;
  const std::function<void()> on_release_;
};

}  // namespace qv::data
