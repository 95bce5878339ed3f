#pragma once
// The help-article store ("t_help").
#include <memory>
#include <optional>

#include "internal/model/entity/help.h"
#include "internal/model/cmd/help.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"

namespace qv::repo {

class HelpRepo {
 public:
  virtual ~HelpRepo() = default;
  // Runs the add checks; inserts with a new id.
  virtual entity::Help Add(const Context& ctx, cmd::HelpAddCmd c) = 0;
  // Removes every row with one of the ids for good.
  virtual void Delete(const Context& ctx, const cmd::HelpDeleteCmd& c) = 0;
  // The first live row by id matching every given condition.
  virtual std::optional<entity::Help> Get(const Context& ctx, const cmd::HelpGetCmd& c) = 0;
  virtual ListResult<entity::Help> Query(const Context& ctx, cmd::HelpQueryCmd c) = 0;
  // Writes the given values (and the update time) on the live row with the id; reads it back.
  virtual std::optional<entity::Help> Update(const Context& ctx, cmd::HelpUpdateCmd c) = 0;
};

std::unique_ptr<HelpRepo> NewHelpRepo(data::Data& data);

}  // namespace qv::repo
