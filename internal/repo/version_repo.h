#pragma once
// The package store ("t_version").
#include <memory>
#include <optional>

#include "internal/model/entity/version.h"
#include "internal/model/cmd/version.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"

namespace qv::repo {

class VersionRepo {
 public:
  virtual ~VersionRepo() = default;
  // Runs the add checks (Newest becomes 1); inserts with the command's id.
  virtual entity::Version Add(const Context& ctx, cmd::VersionAddCmd c) = 0;
  // Removes the row for good.
  virtual void Delete(const Context& ctx, const cmd::VersionDeleteCmd& c) = 0;
  // The first live row by id matching the given id, version and excluded id (Newest is no filter).
  virtual std::optional<entity::Version> Get(const Context& ctx, const cmd::VersionGetCmd& c) = 0;
  virtual ListResult<entity::Version> Query(const Context& ctx, cmd::VersionQueryCmd c) = 0;
  // Writes the given version and mark on the row with the id, or on every row carrying
  // NewestCondition; reads the row with the id back (nothing for id 0).
  virtual std::optional<entity::Version> Update(const Context& ctx, const cmd::VersionUpdateCmd& c) = 0;
};

std::unique_ptr<VersionRepo> NewVersionRepo(data::Data& data);

}  // namespace qv::repo
