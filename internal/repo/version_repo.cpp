/*
 * Keeps the package records: inserts them under ids chosen by the caller, removes them for good,
 * and finds, lists or re-marks them. Each command is checked first, then translated into a
 * condition and, for updates, a list of assignments. An update can address a single row by id or a
 * whole set by its current mark.
 */
#include "internal/repo/version_repo.h"

#include "internal/data/db/paging.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;

class versionRepo final : public VersionRepo {
 public:
  explicit versionRepo(data::Data& d) : data_(d) {}

  entity::Version Add(const Context& ctx, cmd::VersionAddCmd c) override {
    // Has to come before the copying below, because it sets the Newest value that the row takes
    // over.
    c.Valid();
    pobj::Version v;
    v.ID = c.ID;
    v.Version = c.Version;
    v.NodeVersion = c.NodeVersion;
    v.FileDir = c.FileDir;
    v.FileName = c.FileName;
    v.FileSize = c.FileSize;
    v.Newest = c.Newest;
    data_.DB(ctx).Insert(v);
    return entity::Version(std::move(v));
  }

  void Delete(const Context& ctx, const cmd::VersionDeleteCmd& c) override {
    c.Valid();
    data_.DB(ctx).Unscoped().DeleteById<pobj::Version>(c.ID);
  }

  std::optional<entity::Version> Get(const Context& ctx, const cmd::VersionGetCmd& c) override {
    c.Valid();
    Cond where;
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (!c.Version.empty()) where.And(Where("f_version = ?", c.Version));
    // Skips one row, so a caller can ask whether a version text is used by a package other than
    // its own.
    if (c.ExcludeID != 0) where.And(Where("f_id <> ?", c.ExcludeID));
    auto row = data_.DB(ctx).First<pobj::Version>(where);
    if (!row) return std::nullopt;
    return entity::Version(std::move(*row));
  }

  ListResult<entity::Version> Query(const Context& ctx, cmd::VersionQueryCmd c) override {
    c.Valid();
    auto paging = data::PagingOf<pobj::Version>(c.Query);
    if (paging.limit == 0) paging.offset = 0;  // limit 0 reads every row
    // The empty condition filters nothing; only the paging limits the result.
    return ToList<entity::Version>(data_.DB(ctx).List<pobj::Version>({}, paging));
  }

  std::optional<entity::Version> Update(const Context& ctx, const cmd::VersionUpdateCmd& c) override {
    c.Valid();
    std::vector<Assign> set;
    if (!c.Version.empty()) set.emplace_back("f_version", c.Version);
    if (c.Newest != 0) set.emplace_back("f_newest", c.Newest);
    // Nothing given still moves the update time.
    if (set.empty()) set.emplace_back("f_newest", data::Raw("f_newest"));
    // NewestCondition wins over the id. With NewestCondition 1, Newest 2 and ID 0, the rows marked
    // 1 become 2 and the call returns nothing.
    Cond where = c.NewestCondition != 0 ? Where("f_newest = ?", c.NewestCondition) : Where("f_id = ?", c.ID);
    data_.DB(ctx).UpdateWhere<pobj::Version>(where, set);
    if (c.ID == 0) return std::nullopt;
    // Reads by id even when the rows were chosen by NewestCondition, so the returned row need not
    // be one that was changed.
    return Get(ctx, cmd::VersionGetCmd{.ID = c.ID, .Newest = c.Newest});
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<VersionRepo> NewVersionRepo(data::Data& data) { return std::make_unique<versionRepo>(data); }

}  // namespace qv::repo
