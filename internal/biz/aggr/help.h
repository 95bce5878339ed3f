#pragma once
// The help-article aggregate: titles and labels unique among the articles.
#include <memory>
#include <mutex>
#include <optional>

#include "internal/model/entity/help.h"
#include "internal/model/cmd/help.h"
#include "internal/repo/help_repo.h"

namespace qv::aggr {

class HelpBase {
 public:
  HelpBase(repo::HelpRepo& repo, std::mutex& write_mu) : repo_(repo), write_mu_(write_mu) {}

  repo::ListResult<entity::Help> QueryDo(const Context& ctx, const cmd::HelpQueryCmd& c) { return repo_.Query(ctx, c); }
  std::optional<entity::Help> GetDo(const Context& ctx, const cmd::HelpGetCmd& c) { return repo_.Get(ctx, c); }
  // The add checks, then "标题已存在" / "标签已存在" (an empty label is ErrorMissingCondition).
  entity::Help AddDo(const Context& ctx, cmd::HelpAddCmd c);
  void DeleteDo(const Context& ctx, const cmd::HelpDeleteCmd& c) { repo_.Delete(ctx, c); }
  // "标题已存在" / "标签已存在" when another article holds the given title or label, then the
  // update checks; null when no live article has the id.
  std::optional<entity::Help> UpdateDo(const Context& ctx, cmd::HelpUpdateCmd c);

 private:
  void RefuseTaken(const Context& ctx, const std::string& title, const std::string& label, snowflake::SFID exclude);

  repo::HelpRepo& repo_;
  std::mutex& write_mu_;
};

class HelpFactory {
 public:
  explicit HelpFactory(repo::HelpRepo& repo) : repo_(repo) {}
  std::unique_ptr<HelpBase> NewHelpBase() const { return std::make_unique<HelpBase>(repo_, write_mu_); }
  repo::HelpRepo& Repo() const { return repo_; }

 private:
  repo::HelpRepo& repo_;
  // The uniqueness look-ups and the write form one step.
  mutable std::mutex write_mu_;
};

}  // namespace qv::aggr
