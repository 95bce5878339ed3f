/*
 * Stores system settings by key, with their secret parts encrypted in the database, and caches
 * single records. Values pass through SealSetting on the way in and OpenSetting on the way out.
 * Get fills the cache, Update empties it, and a generation counter per key stops a slow read from
 * caching what an update has just replaced. Add, Get and Update return records whose Value is the
 * stored, sealed text and whose decoded part comes from the clear text, while Query returns Value
 * opened.
 */
#include "internal/repo/system_repo.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "common/encrypt/encrypt.h"
#include "internal/model/pobj/system.h"
#include "internal/constant/errors.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"

namespace qv::repo {

namespace {

std::string CacheKey(std::string_view key) {
  std::string k(cache::kSystemConfigPrefix);
  k += key;
  return k;
}

// Per-key write generations: a read that went to the database is cached only if no write of the
// key committed meanwhile, so a slow reader cannot put an old document back after an update.
class Generations {
 public:
  // Must be called before the database read it is to guard. A key not seen before starts at 0.
  uint64_t Current(const std::string& key) {
    std::lock_guard l(mu_);
    return gen_[key];
  }
  // The comparison and the cache write share the lock with Bump, so no update can slip between
  // them. A reader that saw generation 4 finds 5 after an update has committed, and its record is
  // not cached.
  void CacheIfCurrent(const std::string& key, uint64_t seen, const entity::System& rec) {
    std::lock_guard l(mu_);
    if (gen_[key] == seen) cache::Set(CacheKey(key), rec, cache::kSystemConfigTTL);
  }
  void Bump(const std::string& key) {
    std::lock_guard l(mu_);
    ++gen_[key];
    cache::Delete(CacheKey(key));
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, uint64_t> gen_;
};

// One instance for the whole process, because the cache it guards is addressed by setting key
// alone and so is shared by all repositories.
Generations& Gens() {
  static Generations g;
  return g;
}

entity::System FromRow(const pobj::System& row) {
  entity::System r;
  r.ID = row.ID;
  r.Key = row.Key;
  r.Value = row.Value;
  r.CreatedAt = row.CreatedAt;
  r.UpdatedAt = row.UpdatedAt;
  r.DeletedAt = row.DeletedAt;
  return r;
}

class systemRepo : public SystemRepo {
 public:
  systemRepo(data::TransactionRepo& data, std::string data_key) : data_(data), key_(std::move(data_key)) {
    // Checked at construction, so a key of the wrong length stops the start instead of the first
    // encryption.
    if (key_.size() != encrypt::kKeySize) throw std::invalid_argument("settings store: the data key must be 32 bytes");
  }

  entity::System Add(const Context& ctx, cmd::SystemCmd c) override {
    c.Valid();
    entity::System rec;
    rec.Key = c.Key;
    rec.Value = c.Value;
    // Decodes the clear text before anything is written, so an exception here leaves no row
    // behind.
    rec.Unmarshal();
    pobj::System row;
    row.Key = c.Key;
    row.Value = SealSetting(key_, c.Key, c.Value);
    data_.DB(ctx).Insert(row);
    rec.ID = row.ID;
    // From here on the record shows the row as stored: its id, its stamps and the sealed text.
    rec.Value = row.Value;
    rec.CreatedAt = row.CreatedAt;
    rec.UpdatedAt = row.UpdatedAt;
    return rec;
  }

  std::optional<entity::System> Get(const Context& ctx, const cmd::SystemGetCmd& c) override {
    if (!c.Key.empty()) {
      if (auto hit = cache::GetAs<entity::System>(CacheKey(c.Key))) return hit;
    }
    c.Valid();
    // Taken before the query. Read afterwards, it could already include an update that the query
    // had missed, and the old row would be cached as current.
    const uint64_t seen = c.Key.empty() ? 0 : Gens().Current(c.Key);
    data::Db db = data_.DB(ctx);
    data::Paging first;
    first.sort = {"f_id"};
    first.order = "asc";
    std::optional<pobj::System> row;
    if (c.ID != 0 && !c.Key.empty())
      row = db.First<pobj::System>(data::Where("f_id = ? AND f_key = ?", c.ID, c.Key), first);
    else if (c.ID != 0)
      row = db.First<pobj::System>(data::Where("f_id = ?", c.ID), first);
    else
      row = db.First<pobj::System>(data::Where("f_key = ?", c.Key), first);
    if (!row) return std::nullopt;
    entity::System rec = FromRow(*row);
    // Value holds the clear text only while Unmarshal decodes it. The sealed text then goes back,
    // so the record's Value is the stored form when it is cached or returned.
    rec.Value = OpenSetting(key_, row->Key, row->Value);
    rec.Unmarshal();
    rec.Value = row->Value;
    // Inside a transaction the row may not be committed yet.
    if (!c.Key.empty() && !db.in_transaction()) Gens().CacheIfCurrent(c.Key, seen, rec);
    return rec;
  }

  // Goes to the database and not to the cache, and does not call Unmarshal: callers get the opened
  // text in Value and no decoded part. No keys means all settings.
  std::vector<entity::System> Query(const Context& ctx, const cmd::SystemQueryCmd& c) override {
    c.Valid();
    data::Db db = data_.DB(ctx);
    std::vector<pobj::System> rows = c.Keys.empty()
                                         ? db.Find<pobj::System>()
                                         : db.Find<pobj::System>(data::Where("f_key IN ?", c.Keys));
    std::vector<entity::System> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
      out.push_back(FromRow(row));
      out.back().Value = OpenSetting(key_, row.Key, row.Value);
    }
    return out;
  }

  entity::System Update(const Context& ctx, cmd::SystemCmd c) override {
    c.Valid();
    entity::System rec;
    rec.Key = c.Key;
    rec.Value = c.Value;
    rec.Unmarshal();
    data_.DB(ctx).UpdateWhere<pobj::System>(data::Where("f_key = ?", c.Key),
                                            {{"f_value", SealSetting(key_, c.Key, c.Value)}});
    // Get looks in the cache first, so without this the read below could answer the document from
    // before the update.
    cache::Delete(CacheKey(c.Key));
    // The generation moves only at commit. Moved earlier, a reader could note the new generation,
    // still read the old committed row and cache it. The key is copied because the callback may
    // run after this call has returned.
    data_.OnCommit(ctx, [key = c.Key] { Gens().Bump(key); });
    auto stored = Get(ctx, cmd::SystemGetCmd{.ID = 0, .Key = c.Key});
    // An update of a key that has no row changes nothing and raises no error by itself; the
    // missing row is noticed here.
    if (!stored) throw constant::ErrorData;
    return *stored;
  }

 private:
  data::TransactionRepo& data_;
  std::string key_;
};

}  // namespace

// TransformSecret gets the setting's key along with the value and hands over the parts to encrypt;
// the callback sees only those. OpenSetting runs through the same function, so both directions
// treat the same parts as secret.
std::string SealSetting(std::string_view data_key, std::string_view key, std::string_view value) {
  return entity::TransformSecret(key, value,
                                 [&](std::string_view clear) { return encrypt::Encrypt(data_key, clear); });
}

std::string OpenSetting(std::string_view data_key, std::string_view key, std::string_view value) {
  return entity::TransformSecret(key, value, [&](std::string_view sealed) -> std::string {
    // Rows written before secrets were sealed hold the clear text.
    if (!encrypt::IsEncrypted(sealed)) return std::string(sealed);
    try {
      return encrypt::Decrypt(data_key, sealed);
    } catch (const std::exception&) {
      // Sealed under another data key: the setting stays readable and must be entered again.
      log::Warn("系统设置密钥无法解密，需重新填写", {{"key", key}});
      return std::string(sealed);
    }
  });
}

// The database object is kept by reference and must outlive the result; the data key is moved in.
std::unique_ptr<SystemRepo> NewSystemRepo(data::TransactionRepo& data, std::string data_key) {
  return std::make_unique<systemRepo>(data, std::move(data_key));
}

}  // namespace qv::repo
