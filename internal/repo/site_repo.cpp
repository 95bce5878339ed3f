/*
 * Stores and reads the rows of t_site and hands them out as entity::Site. Most lookups build a
 * condition, pass it through Live and run it on the unscoped handle from Rows, so a statement that
 * omits Live would also see deleted sites. Operations take their handle from the Context and so
 * join its transaction. TakeSiteVersion and UpdateSettings open one themselves, because they must
 * read and write the row under one lock; LockSiteRow supplies that lock for settings merges and
 * can be called by other stores.
 */
#include "internal/repo/site_repo.h"

#include <optional>

#include "common/snowflake/snowflake.h"
#include "internal/constant/errors.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::repo {

namespace {

using data::Cond;
using data::Where;

// For reads by id that name their columns, which go through Find rather than First.
const data::Paging kOne{.limit = 1};

// Statements of this store name the live rows themselves, on an unscoped handle (Rows): with the
// mapping's own "f_deleted_at = 0" SQLite answers every lookup from the deletion index, a scan of
// all live sites. The unary "+" keeps SQLite off that index (MariaDB ignores it).
Cond Live(Cond where) {
  where.And(Where("+f_deleted_at = 0"));
  return where;
}

// A deleted site does not match, so reads by id find nothing and updates by id change no row.
Cond ById(SFID id) { return Live(Where("f_id = ?", id)); }

std::vector<entity::Site> ToEntities(std::vector<pobj::Site> rows) {
  std::vector<entity::Site> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.emplace_back(std::move(r));
  return out;
}

// A missing row becomes a default-constructed Site, not an exception; callers have to check for
// it.
entity::Site ToEntity(std::optional<pobj::Site> row) { return row ? entity::Site(std::move(*row)) : entity::Site(); }

// Accepts a column by its full name or without the prefix: "f_domain" and "domain" both match. A
// name that starts with "f_" has to match in full, and an empty name matches nothing.
bool IsSiteColumn(std::string_view name) {
  for (const auto& c : pobj::Site::Table().columns)
    if (c.name == name || (name.substr(0, 2) != "f_" && c.name.size() > 2 && c.name.substr(2) == name)) return true;
  return false;
}

class siteRepo final : public SiteRepo {
 public:
  explicit siteRepo(data::Data& d) : data_(d) {}

  // A non-zero id is stored as given; 0 asks for a generated one. The default settings are filled
  // in before the insert, so the returned entity carries the same values as the row.
  entity::Site Create(const Context& ctx, cmd::SiteCreateCmd c, snowflake::SFID id) override {
    c.Validate();
    pobj::Site row;
    row.ID = id != 0 ? id : snowflake::Generate();
    row.UserID = c.UserID;
    row.RegionID = c.RegionID;
    row.AssignedDomainID = c.AssignedDomainID;
    row.AssignedDomainCname = c.AssignedDomainCname;
    row.Domain = c.Domain;
    row.Version = 1;
    row.IsDown = cmd::kSiteOnline;
    entity::FillDefaultSettings(row);
    try {
      data_.DB(ctx).Insert(row);
    } catch (const data::UniqueViolation&) {
      // The live-domain index: a creation of the same domain committed first.
      throw constant::ErrorSiteExist;
    }
    return entity::Site(std::move(row));
  }

  void Delete(const Context& ctx, const cmd::DeleteSiteCmd& c) override {
    c.Validate();
    data_.DB(ctx).DeleteById<pobj::Site>(c.id);
  }

  entity::Site GetByAssignedCname(const Context& ctx, const std::string& cname) override {
    return ToEntity(Rows(ctx).First<pobj::Site>(Live(Where("f_assigned_domain_cname = ?", cname))));
  }

  entity::Site GetByDomain(const Context& ctx, const std::string& domain) override {
    return ToEntity(Rows(ctx).First<pobj::Site>(Live(Where("f_domain = ?", domain))));
  }

  std::vector<entity::Site> GetByRegionID(const Context& ctx, SFID region_id) override {
    return ToEntities(Rows(ctx).Find<pobj::Site>(Live(Where("f_region_id = ?", region_id))));
  }

  std::vector<entity::Site> GetByRegionIDs(const Context& ctx, const std::vector<SFID>& region_ids) override {
    // An empty list matches no site, so no statement is sent.
    if (region_ids.empty()) return {};
    return ToEntities(Rows(ctx).Find<pobj::Site>(Live(Where("f_region_id IN ?", region_ids))));
  }

  // Here an empty list means "no filter", unlike in GetByRegionIDs: with both lists empty, every
  // live site is returned.
  std::vector<entity::Site> GetByUserIDsAndSiteIDs(const Context& ctx, const std::vector<SFID>& user_ids,
                                                   const std::vector<SFID>& site_ids) override {
    Cond where;
    if (!user_ids.empty()) where.And(Where("f_user_id IN ?", user_ids));
    if (!site_ids.empty()) where.And(Where("f_id IN ?", site_ids));
    return ToEntities(Rows(ctx).Find<pobj::Site>(Live(where)));
  }

  entity::Site GetSiteByID(const Context& ctx, SFID id) override {
    return ToEntity(Rows(ctx).First<pobj::Site>(ById(id)));
  }

  // Reads only the five named columns, in ascending id order; the other fields of the returned
  // sites do not hold the stored values.
  std::vector<entity::Site> GetSiteListByAssignDomain(const Context& ctx,
                                                      const std::vector<SFID>& assigned_domain_ids) override {
    if (assigned_domain_ids.empty()) return {};
    return ToEntities(Rows(ctx).Find<pobj::Site>(
        Live(Where("f_assigned_domain_id IN ?", assigned_domain_ids)), data::Paging{.sort = {"f_id"}, .order = "asc"},
        {"f_id", "f_domain", "f_user_id", "f_assigned_domain_cname", "f_assigned_domain_id"}));
  }

  // Finds deleted sites too, and throws when there is no row at all, where GetSiteByID returns an
  // empty Site.
  entity::Site GetUnscopedSiteByID(const Context& ctx, SFID id) override {
    auto row = data_.DB(ctx).Unscoped().Get<pobj::Site>(id);
    if (!row) throw constant::ErrorNotExists;
    return entity::Site(std::move(*row));
  }

  ListResult<entity::Site> Query(const Context& ctx, cmd::QuerySiteCmd c) override {
    c.Validate();
    // Column names become part of the SELECT text and cannot be bound as values, so each must be
    // one of the table's own.
    for (const auto& col : c.Select)
      if (!IsSiteColumn(col)) throw constant::ErrorParamIllegal;
    const auto& f = *c.Filter;
    Cond where;
    if (!c.IDs.empty()) where.And(Where("f_id IN ?", c.IDs));
    if (!f.keyword.empty()) where.And(data::ContainsText(pobj::Site::Table(), "f_domain", f.keyword));
    // Both time bounds are inclusive, and 0 leaves that side open.
    if (f.created_from != 0) where.And(Where("f_created_at >= ?", f.created_from));
    if (f.created_to != 0) where.And(Where("f_created_at <= ?", f.created_to));
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    if (!c.UserIDs.empty()) where.And(Where("f_user_id IN ?", c.UserIDs));
    data::Paging paging{.offset = f.offset, .limit = f.limit};
    // Only the record's own columns reach the ORDER BY (cmd::SiteSortColumn).
    std::string column = f.sort.empty() ? "f_created_at" : cmd::SiteSortColumn(f.sort);
    paging.sort = {column};
    // The order counts only together with a sort: an "asc" without a sort still gives the newest
    // sites first.
    paging.order = f.sort.empty() || f.order.empty() ? "desc" : f.order;
    auto page = Rows(ctx).List<pobj::Site>(Live(where), paging, c.Select);
    return ListResult<entity::Site>{ToEntities(std::move(page.list)), page.total};
  }

  // Walks the live sites in batches: the caller passes the last id it received as the next
  // after_id. With ids 3, 5 and 8 and limit 2, after 0 gives 3 and 5, and after 5 gives 8. Unlike
  // an offset, this skips no site when earlier ones are deleted between calls.
  std::vector<std::pair<SFID, std::string>> DomainsAfter(const Context& ctx, SFID after_id, int64_t limit) override {
    auto rows = Rows(ctx).Find<pobj::Site>(Live(Where("f_id > ?", after_id)),
                                           data::Paging{.limit = limit, .sort = {"f_id"}, .order = "asc"},
                                           {"f_id", "f_domain"});
    std::vector<std::pair<SFID, std::string>> out;
    out.reserve(rows.size());
    for (auto& r : rows) out.emplace_back(r.ID, std::move(r.Domain));
    return out;
  }

  void UpdateSiteDown(const Context& ctx, SFID id, int16_t value) override {
    Rows(ctx).UpdateWhere<pobj::Site>(ById(id), {{"f_is_down", value}});
  }

  void UpdateSiteRegion(const Context& ctx, SFID id, SFID region_id) override {
    Rows(ctx).UpdateWhere<pobj::Site>(ById(id), {{"f_region_id", region_id}});
  }

  // The database does the addition, so two concurrent calls both count; reading and writing back
  // the number could lose one.
  void UpdateSiteVersion(const Context& ctx, SFID id) override {
    Rows(ctx).UpdateWhere<pobj::Site>(ById(id), {{"f_version", data::Raw("f_version + 1")}});
  }

  // Returns the version from before the increment: a row at 5 moves to 6 and the caller gets 5.
  // Concurrent callers get different numbers. 0 means that no live site has this id.
  int64_t TakeSiteVersion(const Context& ctx, SFID id) override {
    int64_t sent = 0;
    data_.ExecTx(ctx, [&](const Context& tx) {
      auto db = Rows(tx);
      // The UPDATE takes the row's write lock first; the read then sees this transaction's value.
      db.UpdateWhere<pobj::Site>(ById(id), {{"f_version", data::Raw("f_version + 1")}});
      auto rows = db.Find<pobj::Site>(ById(id), kOne, {"f_version"});
      if (!rows.empty()) sent = rows.front().Version - 1;
    });
    return sent;
  }

 private:
  data::Db Rows(const Context& ctx) { return data_.DB(ctx).Unscoped(); }

  // Loads the id, the user and a single settings column, named by `g`.
  entity::Site GetSettings(const Context& ctx, SFID id, const entity::SettingsColumn& g) override {
    const std::string column(g.column);
    auto rows = Rows(ctx).Find<pobj::Site>(ById(id), kOne, {"f_id", "f_user_id", column});
    if (!rows.empty()) return entity::Site(std::move(rows.front()));
    entity::Site none;
    // A missing site reports an empty document for the requested column, replacing whatever the
    // default entity holds there.
    none.*g.member = "";
    return none;
  }

  // Merges `change` into one settings document and returns the whole row as stored afterwards. The
  // lock must come before the read, and both must be in the transaction that writes.
  entity::Site UpdateSettings(const Context& ctx, SFID id, const std::string& change,
                              const entity::SettingsColumn& g) override {
    const std::string column(g.column);
    entity::Site out;
    data_.ExecTx(ctx, [&](const Context& tx) {
      // Locked to the commit, so two merges of one document cannot lose either change; the read
      // then sees the last committed document.
      LockSiteRow(data_, tx, id);
      auto db = Rows(tx);
      // The column name is joined into the text, so it must come from a SettingsColumn and never
      // from a request; the id is bound.
      std::string sql = "SELECT " + column + " FROM t_site WHERE f_id = ? AND +f_deleted_at = 0";
      auto rows = db.Select<std::string>(Cond::FromTrusted(std::move(sql), {data::Value(static_cast<long long>(id))}));
      // For a missing site the merge runs on an empty string and the update matches nothing; the
      // read after it then finds no row and throws, which ends the transaction.
      std::string stored = rows.empty() ? std::string() : std::get<0>(rows.front());
      std::string merged = entity::MergeSettingsDocument(stored, change);
      db.UpdateWhere<pobj::Site>(ById(id), {{column, merged}});
      auto row = db.First<pobj::Site>(ById(id));
      if (!row) throw constant::ErrorData;
      out = entity::Site(std::move(*row));
    });
    return out;
  }

  data::Data& data_;
};

}  // namespace

// The store keeps a reference to `data`, which must outlive it.
std::unique_ptr<SiteRepo> NewSiteRepo(data::Data& data) { return std::make_unique<siteRepo>(data); }

// Call it with the Context of an open transaction: the lock lasts until that transaction ends, so
// outside one it would be gone as soon as the statement finished.
void LockSiteRow(data::TransactionRepo& data, const Context& ctx, snowflake::SFID site_id) {
  auto db = data.DB(ctx);
  switch (db.dialect()) {
    case data::Dialect::SQLite:
      return;  // the write transaction holds the file
    // Setting f_version to itself leaves the number as it was but still takes the row's write
    // lock.
    case data::Dialect::MySQL:
      // With the condition every writer of the row uses, so that InnoDB takes the deletion
      // index's lock and the primary key's in the same order for all of them (a SELECT ... FOR
      // UPDATE takes the primary key's alone first and deadlocks against a plain UPDATE).
      db.Exec(data::Raw("UPDATE t_site SET f_version = f_version WHERE (f_id = ?) AND +f_deleted_at = 0", site_id));
      return;
    default:
      // Only the lock matters, so the result is dropped. There is no condition on f_deleted_at
      // here: a deleted site's row is locked as well, and an unknown id locks nothing.
      db.Select<long long>(data::Raw("SELECT f_id FROM t_site WHERE f_id = ? FOR UPDATE", site_id));
  }
}

}  // namespace qv::repo
