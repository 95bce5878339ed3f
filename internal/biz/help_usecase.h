/*
 * Forwards the four article operations to a single aggregate object, which the constructor takes
 * from the factory and every later call shares. Results, including the empty optional of an
 * update, and exceptions pass through to the route unchanged.
 */
#pragma once
// The help-article use case behind both listeners' routes.
#include <memory>
#include <optional>

#include "internal/biz/aggr/help.h"

namespace qv::biz {

class HelpUseCase {
 public:
  explicit HelpUseCase(const aggr::HelpFactory& factory) : base_(factory.NewHelpBase()) {}

  repo::ListResult<entity::Help> Query(const Context& ctx, const cmd::HelpQueryCmd& c) { return base_->QueryDo(ctx, c); }
  entity::Help Add(const Context& ctx, const cmd::HelpAddCmd& c) { return base_->AddDo(ctx, c); }
  std::optional<entity::Help> Update(const Context& ctx, const cmd::HelpUpdateCmd& c) { return base_->UpdateDo(ctx, c); }
  void Delete(const Context& ctx, const cmd::HelpDeleteCmd& c) { base_->DeleteDo(ctx, c); }

 private:
  std::unique_ptr<aggr::HelpBase> base_;
};

}  // namespace qv::biz
