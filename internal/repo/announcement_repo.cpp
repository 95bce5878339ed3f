#include "internal/repo/announcement_repo.h"

#include "internal/constant/errors.h"

namespace qv::repo {

namespace {

using data::Where;

class announcementRepo final : public AnnouncementRepo {
 public:
  explicit announcementRepo(data::Data& d) : data_(d) {}

  std::vector<pobj::Announcement> QueryByUserGroup(const Context& ctx, snowflake::SFID group_id) override {
    if (group_id == 0) throw constant::ErrorMissingCondition;
    // A text match: the digits of a longer id match too; the caller drops exact items only.
    auto cond = Where("(f_user_group_ids LIKE ? OR f_user_group_ids = ?)", "%" + std::to_string(group_id) + "%", "-1");
    return data_.DB(ctx).Find<pobj::Announcement>(
        cond, data::Paging{.sort = {"f_created_at"}, .order = "desc"});
  }

  void UpdateUserGroupIds(const Context& ctx, snowflake::SFID id, const std::string& user_group_ids) override {
    if (id == 0) throw constant::ErrorMissingCondition;
    data_.DB(ctx).UpdateWhere<pobj::Announcement>(Where("f_id = ?", id), {{"f_user_group_ids", user_group_ids}});
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<AnnouncementRepo> NewAnnouncementRepo(data::Data& data) {
  return std::make_unique<announcementRepo>(data);
}

}  // namespace qv::repo
