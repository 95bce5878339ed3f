/*
 * Adds, changes and deletes packages while keeping the rows, the newest mark and the files in
 * step. The three writers take the shared mutex before the reads they decide on, so two requests
 * in this process cannot both pass the same check. Where files are touched, that work follows the
 * row changes inside the transaction, so a file error undoes the rows too.
 */
#include "internal/biz/aggr/version.h"

#include <fmt/format.h>

#include "internal/model/cmd/user_group.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/fileop/fileop.h"
#include "pkg/log/log.h"

namespace qv::aggr {

// Relies on the caller holding write_mu_ until its own write is done. AddDo excludes 0; UpdateDo
// excludes the package's own id, so saving it with its present version text is no clash.
void VersionBase::RefuseUsedVersion(const Context& ctx, const std::string& version, snowflake::SFID exclude) {
  if (repo_.Get(ctx, cmd::VersionGetCmd{.Version = version, .ExcludeID = exclude}))
    throw constant::ErrorVersionExist;
}

entity::Version VersionBase::AddDo(const Context& ctx, cmd::VersionAddCmd c) {
  // Checked as it will be stored, so " 1.0.7" cannot add a second "1.0.7".
  c.Version = cmd::TrimUnicodeSpace(c.Version);
  std::lock_guard lock(write_mu_);
  RefuseUsedVersion(ctx, c.Version, 0);
  if (!fileop::SafeFileName(c.FileName)) throw PlainError(constant::plain::OnlyTarGz);

  entity::Version out;
  c.ID = snowflake::Generate();
  c.FileDir = fmt::format("{}/{}/{}", fileop::VersionFilePath, c.ID, c.FileName);
  try {
    tx_.ExecTx(ctx, [&](const Context& tx) {
      // The old mark is cleared before the insert; done afterwards, this update would match the
      // new row too.
      repo_.Update(tx, cmd::VersionUpdateCmd{.Newest = cmd::kVersionNotNewest, .NewestCondition = cmd::kVersionNewest});
      out = repo_.Add(tx, c);
      fileop::UploadResource(c.ID, c.FileName, c.File);
      log::Info("文件上传成功", {{"file", c.FileDir}});
    });
  } catch (...) {
    // The id is new: whatever is under its directory is this upload's.
    try {
      fileop::RemovePackageDir(c.ID);
    } catch (const fileop::FileError&) {
    }
    // Throws the caught error again to sort it by type: a FileError becomes ErrorSystem, anything
    // else leaves as it was.
    try {
      throw;
    } catch (const fileop::FileError& e) {
      throw constant::ErrorSystem.WithDetail(e.what());
    }
  }
  return out;
}

std::optional<entity::Version> VersionBase::UpdateDo(const Context& ctx, const cmd::VersionUpdateCmd& c) {
  std::lock_guard lock(write_mu_);
  if (!c.Version.empty()) RefuseUsedVersion(ctx, c.Version, c.ID);
  tx_.ExecTx(ctx, [&](const Context& tx) {
    // An unknown id would otherwise clear the mark from every package.
    if (c.ID == 0) throw constant::ErrorMissingCondition;
    if (!repo_.Get(tx, cmd::VersionGetCmd{.ID = c.ID})) throw constant::ErrorNotFound;
    if (c.Newest == cmd::kVersionNewest)
      repo_.Update(tx, cmd::VersionUpdateCmd{.Newest = cmd::kVersionNotNewest, .NewestCondition = cmd::kVersionNewest});
    repo_.Update(tx, cmd::VersionUpdateCmd{.ID = c.ID, .Version = c.Version, .Newest = c.Newest});
  });
  return repo_.Get(ctx, cmd::VersionGetCmd{.ID = c.ID});
}

void VersionBase::DeleteDo(const Context& ctx, const cmd::VersionDeleteCmd& c) {
  std::lock_guard lock(write_mu_);
  auto row = repo_.Get(ctx, cmd::VersionGetCmd{.ID = c.ID});
  if (!row) return;
  if (row->IsNewest()) throw constant::ErrorDeleteNewestVersion;
  tx_.ExecTx(ctx, [&](const Context& tx) {
    // Row first: if the directory cannot be removed, the throw rolls this delete back.
    repo_.Delete(tx, c);
    try {
      fileop::RemovePackageDir(row->ID);
    } catch (const fileop::FileError& e) {
      throw constant::ErrorSystem.WithDetail(e.what());
    }
  });
}

}  // namespace qv::aggr
