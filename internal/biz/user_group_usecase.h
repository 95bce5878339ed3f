/*
 * Exposes customer group management as four thin calls into one aggregate, where the rules and the
 * database work live; results and exceptions pass through unchanged.
 */
#pragma once
#include "internal/biz/aggr/user_group.h"

namespace qv::biz {

class UserGroupUseCase {
 public:
  explicit UserGroupUseCase(aggr::UserGroupBase& base) : base_(base) {}

  repo::ListResult<entity::UserGroup> Query(const Context& ctx, const cmd::UserGroupQueryCmd& c) {
    return base_.QueryDo(ctx, c);
  }
  entity::UserGroup Add(const Context& ctx, const cmd::UserGroupAddCmd& c) { return base_.AddDo(ctx, c); }
  entity::UserGroup Update(const Context& ctx, const cmd::UserGroupUpdateCmd& c) { return base_.UpdateDo(ctx, c); }
  void Delete(const Context& ctx, const cmd::UserGroupDeleteCmd& c) { base_.DeleteDo(ctx, c); }

 private:
  // Held by reference, so the aggregate must outlive this object.
  aggr::UserGroupBase& base_;
};

}  // namespace qv::biz
