#include "internal/model/pobj/announcement.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& Announcement::Table() {
  // Titles are unique among live rows by the create check, not by an index.
  static const data::Table t{
      .name = "t_announcement",
      .columns = {IdCol(), Varchar("f_title").NotNull(), SmallInt("f_present").NotNull(),
                  Int("f_priority").NotNull(), SmallInt("f_status").NotNull(), Text("f_content").NotNull(),
                  Text("f_user_group_ids").NotNull(), BigInt("f_effect_from_at"), BigInt("f_effect_to_at"),
                  CreatedCol(), UpdatedCol(), DeletedCol(), BigInt("f_effect_at")},
      .indexes = {},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

const data::Table& AnnouncementBullet::Table() {
  static const data::Table t{
      .name = "t_announcement_bullet",
      .columns = {IdCol(), BigInt("f_user_id").NotNull(), BigInt("f_announcement_id").NotNull(), CreatedCol(),
                  UpdatedCol(), DeletedCol()},
      // The full name "i_t_announcement_bullet_f_user_id_f_announcement_id_f_deleted_at" is 64 characters,
      // beyond PostgreSQL's 63: it would be cut and never found again by name.
      .indexes = {Idx("i_t_announcement_bullet_user_id_announcement_id_deleted_at",
                      {"f_user_id", "f_announcement_id", "f_deleted_at"}),
                  Unique("i_t_announcement_bullet_f_user_id_f_announcement_id",
                         {"f_user_id", "f_announcement_id"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
