/*
 * Stores notes about sends in t_send_outbox and keeps in live_, guarded by mu_, the ids that
 * running changes of this process still hold. Add stores a note and marks it live; Done deletes
 * the row and then the mark, while Release drops only the mark and calls on_release_. Abandoned
 * returns stored site notes without a mark, so those of Leave, which never sets one, qualify once
 * committed. After a restart live_ is empty and site notes from before count as abandoned.
 * ImportJournalFile fills the same table from an older file and then renames that file.
 */
#include "internal/data/db/outbox.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <sqlite3.h>

#include "internal/data/db/data.h"
#include "internal/data/db/errors.h"
#include "pkg/fileop/fileop.h"
#include "pkg/log/log.h"

namespace qv::data {

namespace {
// Notes are written and removed outside any request's transaction and deadline.
Context StoreContext() { return Context::Background().WithTimeout(std::chrono::seconds(10)); }
}  // namespace

namespace {

// sqlite3_close_v2 accepts null and, should a statement still be open, puts the close off until it
// is finalized.
struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

// Every note of an old journal file; std::runtime_error with SQLite's reason when it cannot be read.
std::vector<SendOutbox> ReadJournalFile(const std::string& path) {
  sqlite3* raw = nullptr;
  // Read-write without create: a journal or WAL left by a crash is rolled into the file first.
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before the result
  // is checked; the error text is read from it as well.
  std::unique_ptr<sqlite3, CloseDb> db(raw);
  // Always throws. The handle is null only when SQLite could not allocate one, and then the text
  // comes from the result code instead.
  auto fail = [&](std::string_view step) {
    throw std::runtime_error(fmt::format("{}: {}", step, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
  };
  if (opened != SQLITE_OK) fail("open");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(raw,
                         "SELECT f_id, f_kind, f_site_id, f_region_id, f_body, f_created_at FROM t_send_outbox "
                         "ORDER BY f_id",
                         -1, &st, nullptr) != SQLITE_OK)
    fail("read");
  std::unique_ptr<sqlite3_stmt, Finalize> stmt(st);
  std::vector<SendOutbox> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // Null for an SQL NULL, which becomes an empty body. Taking the length from
    // sqlite3_column_bytes keeps zero bytes inside the text.
    const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
    out.push_back({.ID = sqlite3_column_int64(st, 0),
                   .Kind = sqlite3_column_int(st, 1),
                   .SiteID = sqlite3_column_int64(st, 2),
                   .RegionID = sqlite3_column_int64(st, 3),
                   .Body = body ? std::string(body, sqlite3_column_bytes(st, 4)) : std::string(),
                   .CreatedAt = sqlite3_column_int64(st, 5)});
  }
  // A damaged file can fail after some rows were read. Throwing here drops those rows too, so a
  // file is imported whole or not at all.
  if (rc != SQLITE_DONE) fail("read");
  return out;
}

// Moves the file (and a WAL or shared-memory file beside it) to `path + suffix`, never over an
// earlier one.
void SetAside(const std::string& path, const std::string& suffix) {
  namespace fs = std::filesystem;
  std::string to = path + suffix;
  // Counts up to the first free name: with "x.imported" and "x.imported.2" present, the file
  // becomes "x.imported.3".
  for (int n = 2; fs::exists(to); ++n) to = fmt::format("{}{}.{}", path, suffix, n);
  std::error_code ec;
  // The side files take the same new base name, because SQLite finds a WAL by the name of its
  // database.
  for (const char* side : {"-wal", "-shm"})
    if (fs::exists(path + side)) fs::rename(path + side, to + side, ec);
  // A failure is logged, not thrown, so the caller carries on. ec also decides whether the old or
  // the new names are narrowed below.
  fs::rename(path, to, ec);
  if (ec) log::Error("send journal: renaming the old journal file failed", {{"file", path}, {"to", to}, {"err", ec.message()}});
  // Set aside, the notes are still private to the service.
  for (const char* side : {"", "-wal", "-shm"}) fileop::NarrowToOwner(ec ? path + side : to + side);
}

}  // namespace

// The order is read, commit, rename. If the process stops between commit and rename, the next
// start finds the file again and the check on f_id skips the notes already stored.
int64_t ImportJournalFile(Data& data, const std::string& db_path) {
  const std::string path = db_path + ".outbox";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 0;
  std::vector<SendOutbox> notes;
  try {
    notes = ReadJournalFile(path);
  } catch (const std::exception& e) {
    log::Warn("send journal: the old journal file cannot be read; its notes are not imported and the file is set aside",
              {{"file", path}, {"err", e.what()}, {"to", path + ".unreadable"}});
    SetAside(path, ".unreadable");
    return 0;
  }
  int64_t added = 0;
  data.ExecTx(StoreContext(), [&](const Context& tx) {
    auto db = data.DB(tx);
    // Exec answers the rows inserted, 1 for a new note and 0 for a known id. Importing notes 101
    // and 102 a second time therefore adds 0.
    for (const auto& n : notes)
      added += db.Exec(Raw("INSERT INTO t_send_outbox (f_id, f_kind, f_site_id, f_region_id, f_body, f_created_at) "
                  "SELECT ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM t_send_outbox WHERE f_id = ?)",
                  n.ID, n.Kind, n.SiteID, n.RegionID, n.Body, n.CreatedAt, n.ID));
  });
  log::Info("send journal: the old journal file was imported",
            {{"file", path}, {"notes", notes.size()}, {"new", added}});
  SetAside(path, ".imported");
  return added;
}

Outbox::Outbox(Data& data, std::function<void()> on_release) : data_(data), on_release_(std::move(on_release)) {}

int64_t Outbox::Add(const Context& ctx, OutboxKind kind, int64_t site_id, int64_t region_id) {
  SendOutbox r{.Kind = static_cast<int32_t>(kind), .SiteID = site_id, .RegionID = region_id};
  // Inside a transaction the note must share its fate, so that Context is used. Otherwise
  // StoreContext keeps an ended or cancelled request from stopping the write.
  const bool in_tx = ctx.Find(contextTxKey) != nullptr;
  data_.DB(in_tx ? ctx : StoreContext()).Insert(r);
  {
    std::lock_guard lk(mu_);
    // Insert has filled in the id by now; had it thrown, nothing would be marked. Inside a
    // transaction the mark is set before the row commits.
    live_.insert(r.ID);
  }
  if (in_tx)
    data_.OnEnd(ctx, [this, id = r.ID](bool committed) {
      // After a commit the mark stays until Done or Release. A rollback has removed the row, so
      // neither may ever come and the mark is dropped here.
      if (committed) return;
      std::lock_guard lk(mu_);
      live_.erase(id);
    });
  return r.ID;
}

int64_t Outbox::Leave(const Context& ctx, OutboxKind kind, int64_t site_id, int64_t region_id) {
  SendOutbox r{.Kind = static_cast<int32_t>(kind), .SiteID = site_id, .RegionID = region_id};
  const bool in_tx = ctx.Find(contextTxKey) != nullptr;
  data_.DB(in_tx ? ctx : StoreContext()).Insert(r);
  // Waits for the commit because the repair pass could not see the note earlier. The id never
  // enters live_, so nothing has to be undone on rollback.
  data_.OnCommit(ctx, [this] {
    if (on_release_) on_release_();
  });
  return r.ID;
}

void Outbox::Done(const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  try {
    // The rows go before the marks. The other way round, Abandoned could pick up a finished note
    // in between and have it sent again.
    data_.DB(StoreContext()).Delete<SendOutbox>(Where("f_id IN ?", ids));
  } catch (const std::exception& e) {
    // Left behind, the note is finished again by the repair pass: a repeated send, nothing lost.
    log::Error("send journal: removing a note failed", {{"id", ids.front()}, {"err", e.what()}});
  }
  // Also reached when the delete failed: without its mark, the remaining note is visible to
  // Abandoned.
  std::lock_guard lk(mu_);
  for (int64_t id : ids) live_.erase(id);
}

void Outbox::Release(const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  {
    // The lock ends with this block, before on_release_ runs. A callback that calls Abandoned
    // would otherwise deadlock on mu_.
    std::lock_guard lk(mu_);
    for (int64_t id : ids) live_.erase(id);
  }
  if (on_release_) on_release_();
}

void Outbox::RecordVersion(const std::vector<int64_t>& ids, int64_t version) {
  // One updated note is enough: with ids 5 and 6, of which 5 is gone, the version is recorded on
  // 6. No ids or no row updated ends in the throw below.
  if (!ids.empty() &&
      data_.DB(StoreContext()).UpdateWhere<SendOutbox>(Where("f_id IN ?", ids), {{"f_version", version}}) > 0)
    return;
  log::Error("send journal: no note carries the version about to be sent", {{"version", version}});
  throw ErrData();
}

// MAX over no rows is NULL, which COALESCE turns into 0.
int64_t Outbox::NotedVersion(int64_t site_id) {
  auto rows = data_.DB(StoreContext())
                  .Select<int64_t>(Raw("SELECT COALESCE(MAX(f_version), 0) FROM t_send_outbox WHERE f_site_id = ? "
                                       "AND f_kind <> ?",
                                       site_id, static_cast<int32_t>(OutboxKind::DnsNotice)));
  return rows.empty() ? 0 : std::get<0>(rows.front());
}

std::vector<SendOutbox> Outbox::Abandoned() {
  auto rows = data_.DB(StoreContext())
                  .Find<SendOutbox>(Where("f_kind <> ?", static_cast<int32_t>(OutboxKind::DnsNotice)),
                                    Paging{.sort = {"f_id"}, .order = "asc"});
  std::lock_guard lk(mu_);
  // With notes 5, 6 and 7 stored and 6 live, 5 and 7 are returned. The query ran before the lock
  // was taken, so Add and Done do not wait for the database here.
  std::erase_if(rows, [&](const SendOutbox& r) { return live_.count(r.ID) != 0; });
  return rows;
}

std::vector<SendOutbox> Outbox::Abandoned(int64_t site_id) {
  auto rows = data_.DB(StoreContext())
                  .Find<SendOutbox>(Where("f_site_id = ? AND f_kind <> ?", site_id,
                                          static_cast<int32_t>(OutboxKind::DnsNotice)),
                                    Paging{.sort = {"f_id"}, .order = "asc"});
  std::lock_guard lk(mu_);
  std::erase_if(rows, [&](const SendOutbox& r) { return live_.count(r.ID) != 0; });
  return rows;
}

}  // namespace qv::data
