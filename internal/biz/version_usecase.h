/*
 * Forwards list, add, update and delete commands unchanged to one aggregate object, which the
 * factory supplies at construction and this class alone owns until it is destroyed. Nothing is
 * caught here, so an exception from that object reaches the caller.
 */
#pragma once
// The package use case behind the admin routes and the upload.
#include <memory>
#include <optional>

#include "internal/biz/aggr/version.h"

namespace qv::biz {

class VersionUseCase {
 public:
  explicit VersionUseCase(const aggr::VersionFactory& factory) : base_(factory.NewVersionBase()) {}

  repo::ListResult<entity::Version> Query(const Context& ctx, const cmd::VersionQueryCmd& c) {
    return base_->QueryDo(ctx, c);
  }
  entity::Version Add(const Context& ctx, const cmd::VersionAddCmd& c) { return base_->AddDo(ctx, c); }
  std::optional<entity::Version> Update(const Context& ctx, const cmd::VersionUpdateCmd& c) {
    return base_->UpdateDo(ctx, c);
  }
  void Delete(const Context& ctx, const cmd::VersionDeleteCmd& c) { base_->DeleteDo(ctx, c); }

 private:
  std::unique_ptr<aggr::VersionBase> base_;
};

}  // namespace qv::biz
