/*
 * Decides whether a user group may be deleted; the first failing rule throws, starting with the
 * missing id.
 */
#include "internal/model/entity/user_group.h"

#include "internal/constant/errors.h"

namespace qv::entity {

void UserGroup::CheckDelete() const {
  if (ID == 0) throw constant::ErrorNotFound;
  if (IsDefault()) throw constant::ErrorUserGroupDefault;
  if (UserNum != 0) throw constant::ErrorUserGroupUserNum;
}

}  // namespace qv::entity
