/*
 * Passes announcement queries, additions, updates, deletions and bullets straight on to one
 * aggregate object, adding no checks or state of its own.
 */
#pragma once
// The announcement use case behind both listeners' routes.
#include <memory>
#include <optional>

#include "internal/biz/aggr/announcement.h"

namespace qv::biz {

class AnnouncementUseCase {
 public:
  // The aggregate is built once and owned here; this class doesn't keep the factory reference.
  explicit AnnouncementUseCase(const aggr::AnnouncementFactory& factory) : base_(factory.NewAnnouncementBase()) {}

  repo::ListResult<entity::Announcement> Query(const Context& ctx, const cmd::AnnouncementQueryCmd& c) {
    return base_->QueryDo(ctx, c);
  }
  entity::Announcement Add(const Context& ctx, const cmd::AnnouncementAddCmd& c) { return base_->AddDo(ctx, c); }
  // An empty optional from the aggregate reaches the caller as it is.
  std::optional<entity::Announcement> Update(const Context& ctx, const cmd::AnnouncementUpdateCmd& c) {
    return base_->UpdateDo(ctx, c);
  }
  void Delete(const Context& ctx, const cmd::AnnouncementDeleteCmd& c) { base_->DeleteDo(ctx, c); }
  void AddBullet(const Context& ctx, const cmd::AnnouncementBulletCmd& c) { base_->AddBullet(ctx, c); }

 private:
  std::unique_ptr<aggr::AnnouncementBase> base_;
};

}  // namespace qv::biz
