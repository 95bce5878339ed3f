#pragma once
// The package aggregate: one newest package, unique version texts, the files in the store.
#include <memory>
#include <mutex>
#include <optional>

#include "internal/model/entity/version.h"
#include "internal/model/cmd/version.h"
#include "internal/data/db/data.h"
#include "internal/repo/version_repo.h"

namespace qv::aggr {

class VersionBase {
 public:
  VersionBase(repo::VersionRepo& repo, data::TransactionRepo& tx, std::mutex& write_mu)
      : repo_(repo), tx_(tx), write_mu_(write_mu) {}

  // Stores a new package as the newest: "版本号已存在" for a version text in use, then in one
  // transaction the mark taken from the others, the row and the file. Nothing stays on disk when
  // the transaction rolls back.
  entity::Version AddDo(const Context& ctx, cmd::VersionAddCmd c);
  // Moves or clears the newest mark and renames; ErrorNotFound for an unknown id.
  std::optional<entity::Version> UpdateDo(const Context& ctx, const cmd::VersionUpdateCmd& c);
  // Deletes a package that is not the newest, with its directory; an unknown id does nothing.
  void DeleteDo(const Context& ctx, const cmd::VersionDeleteCmd& c);
  std::optional<entity::Version> GetDo(const Context& ctx, const cmd::VersionGetCmd& c) { return repo_.Get(ctx, c); }
  repo::ListResult<entity::Version> QueryDo(const Context& ctx, const cmd::VersionQueryCmd& c) {
    return repo_.Query(ctx, c);
  }

 private:
  void RefuseUsedVersion(const Context& ctx, const std::string& version, snowflake::SFID exclude);

  repo::VersionRepo& repo_;
  data::TransactionRepo& tx_;
  std::mutex& write_mu_;
};

class VersionFactory {
 public:
  VersionFactory(repo::VersionRepo& repo, data::TransactionRepo& tx) : repo_(repo), tx_(tx) {}
  std::unique_ptr<VersionBase> NewVersionBase() const { return std::make_unique<VersionBase>(repo_, tx_, write_mu_); }
  repo::VersionRepo& Repo() const { return repo_; }

 private:
  repo::VersionRepo& repo_;
  data::TransactionRepo& tx_;
  // The version check and the newest mark of uploads and updates form one step.
  mutable std::mutex write_mu_;
};

}  // namespace qv::aggr
