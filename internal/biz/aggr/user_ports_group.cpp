/*
 * Lets the account aggregate reach groups through UserGroupBase, so that its lookups and recounts
 * follow the group aggregate's own rules, including the locking of recounts inside a transaction.
 * The port holds only a reference, so the base must outlive it.
 */
#include "internal/biz/aggr/user_group.h"
#include "internal/biz/aggr/user_ports.h"

namespace qv::aggr {

namespace {

class GroupBasePort final : public UserGroupPort {
 public:
  explicit GroupBasePort(UserGroupBase& g) : groups_(g) {}

  std::optional<pobj::UserGroup> Get(const Context& ctx, snowflake::SFID id) override {
    if (id == 0) return std::nullopt;
    auto g = groups_.GetDo(ctx, cmd::UserGroupGetCmd{.ID = id});
    if (!g) return std::nullopt;
    // Callers get just the stored-row part of the entity.
    return static_cast<pobj::UserGroup>(*g);
  }
  std::optional<pobj::UserGroup> GetDefault(const Context& ctx) override {
    auto g = groups_.GetDo(ctx, cmd::UserGroupGetCmd{.Default = 1});
    if (!g) return std::nullopt;
    return static_cast<pobj::UserGroup>(*g);
  }
  void UpdateUserNum(const Context& ctx, snowflake::SFID id) override { groups_.UpdateUserNum(ctx, id); }

 private:
  UserGroupBase& groups_;
};

}  // namespace

std::unique_ptr<UserGroupPort> NewUserGroupPort(UserGroupBase& groups) { return std::make_unique<GroupBasePort>(groups); }

}  // namespace qv::aggr
