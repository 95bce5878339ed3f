#pragma once
#include <utility>

#include "internal/model/pobj/user_group.h"

namespace qv::entity {

struct UserGroup : pobj::UserGroup {
  UserGroup() = default;
  explicit UserGroup(pobj::UserGroup g) : pobj::UserGroup(std::move(g)) {}

  bool IsDefault() const { return Default == 1; }
  // Refuses the deletion of no group (id 0), of the default group and of a group with members.
  void CheckDelete() const;
};

}  // namespace qv::entity
