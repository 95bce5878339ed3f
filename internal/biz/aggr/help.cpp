/*
 * Keeps titles and labels unique by looking for another holder before each write. AddDo and
 * UpdateDo hold the factory's shared mutex across look-ups and write, so two calls cannot both
 * find a title free and then both store it.
 */
#include "internal/biz/aggr/help.h"

#include "internal/model/cmd/user_group.h"
#include "internal/constant/plain_errors.h"
#include "pkg/errors/error.h"

namespace qv::aggr {

// An empty title is not looked up, so several articles may go without one. The label is looked up
// even when empty.
void HelpBase::RefuseTaken(const Context& ctx, const std::string& title, const std::string& label,
                           snowflake::SFID exclude) {
  if (!title.empty() && repo_.Get(ctx, cmd::HelpGetCmd{.ExcludeID = exclude, .Title = title}))
    throw PlainError(constant::plain::TitleExists);
  if (repo_.Get(ctx, cmd::HelpGetCmd{.ExcludeID = exclude, .Label = label})) throw PlainError(constant::plain::TagExists);
}

entity::Help HelpBase::AddDo(const Context& ctx, cmd::HelpAddCmd c) {
  c.Valid();
  std::lock_guard lock(write_mu_);
  // The label look-up refuses an empty label (ErrorMissingCondition).
  RefuseTaken(ctx, c.Title, c.Label, 0);
  return repo_.Add(ctx, std::move(c));
}

std::optional<entity::Help> HelpBase::UpdateDo(const Context& ctx, cmd::HelpUpdateCmd c) {
  std::lock_guard lock(write_mu_);
  // Compared as it will be stored: a title framed by blanks is the bare title.
  const std::string title = cmd::TrimUnicodeSpace(c.Title);
  // Excluding the article's own ID lets it keep its title. An empty title or label skips its
  // look-up, unlike the label in AddDo.
  if (!title.empty() && repo_.Get(ctx, cmd::HelpGetCmd{.ExcludeID = c.ID, .Title = title}))
    throw PlainError(constant::plain::TitleExists);
  if (!c.Label.empty() && repo_.Get(ctx, cmd::HelpGetCmd{.ExcludeID = c.ID, .Label = c.Label}))
    throw PlainError(constant::plain::TagExists);
  // The move comes last because the checks above still read the command.
  return repo_.Update(ctx, std::move(c));
}

}  // namespace qv::aggr
