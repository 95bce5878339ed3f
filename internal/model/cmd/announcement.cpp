/*
 * Checks announcement commands field by field and throws the constant error of the first rule that
 * fails, so the order of the tests decides which error a caller sees. Zero and empty text stand
 * for "not given" in these checks. The add and query checks also rewrite their command with a
 * trimmed title or defaults, so they have to run before the values are used.
 */
#include "internal/model/cmd/announcement.h"

#include <limits>

#include "internal/model/cmd/user_group.h"
#include "internal/constant/errors.h"

namespace qv::cmd {

namespace {

// Equal bounds are refused too: 100 to 100 throws, 100 to 101 passes.
void CheckWindow(int64_t from, int64_t to) {
  if (to <= from) throw constant::ErrorEffectTimeRange;
}

}  // namespace

// The value is compared as 64 bits, before any narrowing: 2147483647 passes and 2147483648 throws.
// Zero passes here.
void CheckAnnouncementPriority(int64_t priority) {
  if (priority < std::numeric_limits<int32_t>::min() || priority > std::numeric_limits<int32_t>::max())
    throw constant::ErrorPriorityOutOfRange;
}

void AnnouncementAddCmd::Valid() {
  // Trimmed before the empty test, so a title of nothing but white space counts as missing.
  Title = TrimUnicodeSpace(Title);
  if (Title.empty() || Content.empty() || UserGroupIds.empty() || Priority == 0 || Present == 0)
    throw constant::ErrorRequired;
  if (CharCount(Title) > kAnnouncementTitleMax) throw constant::ErrorTitleLen;
  if (EffectFromAt == 0 || EffectToAt == 0) throw constant::ErrorEffectTimeMissing;
  CheckWindow(EffectFromAt, EffectToAt);
  // The default is filled in before the range test, which would refuse 0.
  if (Status == 0) Status = kAnnouncementShown;
  if (Status != kAnnouncementShown && Status != kAnnouncementWithheld) throw constant::ErrorIllegalStatus;
  if (Present != 1 && Present != 2) throw constant::ErrorPresentIllegal;
  CheckAnnouncementPriority(Priority);
}

void AnnouncementUpdateCmd::Valid() const {
  if (ID == 0) throw constant::ErrorMissingCondition;
  // Both bounds at zero skip the check. A positive start without an end throws, because 0 is not
  // above it.
  if (EffectFromAt != 0 || EffectToAt != 0) CheckWindow(EffectFromAt, EffectToAt);
  // Unlike in the add check, 0 is accepted and stays 0.
  if (Status < 0 || Status > 2) throw constant::ErrorIllegalStatus;
  CheckAnnouncementPriority(Priority);
}

void AnnouncementDeleteCmd::Valid() const {
  if (ID == 0) throw constant::ErrorMissingCondition;
}

void AnnouncementGetCmd::Valid() const {
  if (ID == 0 && Title.empty()) throw constant::ErrorMissingCondition;
}

void AnnouncementQueryCmd::Valid() {
  // The sort is checked item by item by the store: the unread list's own sort carries a direction.
  if (Query.Sort.empty()) Query.Sort = "created_at";
  if (Query.Order.empty()) Query.Order = "desc";
  if (Query.Order != "asc" && Query.Order != "desc") throw constant::ErrorOrderIllegal;
  if (Query.Limit < 0) throw constant::ErrorLimitIllegal;
  if (Query.Offset < 0) throw constant::ErrorOffset;
  // Equal bounds pass, so two untouched zeros do as well; a positive "from" with "to" left at 0
  // throws.
  if (CreatedTo < CreatedFrom || UpdatedTo < UpdatedFrom) throw constant::ErrorTimeIllegal;
}

void AnnouncementBulletCmd::Valid() const {
  if (UserID == 0 && AnnouncementID == 0) throw constant::ErrorMissingCondition;
}

}  // namespace qv::cmd
