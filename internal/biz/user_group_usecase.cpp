/*
 * Builds the group use case on an aggregate that combines the group, user and announcement
 * repositories with the transaction source.
 */
#include "internal/biz/user_group_usecase.h"

namespace qv::biz {

std::unique_ptr<UserGroupUseCase> NewUserGroupUseCase(repo::UserGroupRepo& groups, repo::UserRepo& users,
                                                      repo::AnnouncementRepo& announcements,
                                                      data::TransactionRepo& tx) {
  return std::make_unique<UserGroupUseCase>(std::make_unique<aggr::UserGroupBase>(groups, users, announcements, tx));
}

}  // namespace qv::biz
