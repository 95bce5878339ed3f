/*
 * Checks help-article commands and throws a constant error at the first rule broken. Adding
 * requires a title, content and priority, while updating takes an empty text or zero priority as
 * not given and checks only the rest.
 */
#include "internal/model/cmd/help.h"

#include "internal/model/cmd/user_group.h"
#include "internal/constant/errors.h"

namespace qv::cmd {

namespace {

void CheckTitle(const std::string& title) {
  if (CharCount(title) > kHelpTitleMax) throw constant::ErrorTitleLen;
}
void CheckContent(const std::string& content) {
  if (CharCount(content) > kHelpContentMax) throw constant::ErrorContentLen;
}
void CheckLabel(const std::string& label) {
  if (CharCount(label) > kHelpLabelMax) throw constant::ErrorLabelLen;
}
void CheckPriority(int32_t priority) {
  if (priority < 1 || priority > 999) throw constant::ErrorPriorityRange;
}

}  // namespace

void HelpAddCmd::Valid() {
  // Trimming comes before the required check, so a title of blanks alone is refused as missing.
  Title = TrimUnicodeSpace(Title);
  if (Title.empty() || Content.empty() || Priority == 0) throw constant::ErrorRequired;
  CheckTitle(Title);
  CheckContent(Content);
  CheckLabel(Label);
  CheckPriority(Priority);
}

void HelpUpdateCmd::Valid() {
  if (ID == 0) throw constant::ErrorMissingCondition;
  Title = TrimUnicodeSpace(Title);
  if (!Title.empty()) CheckTitle(Title);
  if (!Content.empty()) CheckContent(Content);
  if (!Label.empty()) CheckLabel(Label);
  if (Priority != 0) CheckPriority(Priority);
}

void HelpDeleteCmd::Valid() const {
  if (IDs.empty()) throw constant::ErrorMissingCondition;
}

void HelpGetCmd::Valid() const {
  // ExcludeID is no condition by itself.
  if (ID == 0 && Title.empty() && Label.empty()) throw constant::ErrorMissingCondition;
}

void HelpQueryCmd::Valid() {
  Query.Validate();
  std::string joined;
  // Joining makes one comparison enough: {"label", "label"} becomes "label,label" and is refused,
  // while {""} joins to "" and passes like no selection.
  for (size_t i = 0; i < Select.size(); ++i) joined += (i ? "," : "") + Select[i];
  if (!joined.empty() && joined != "label") throw constant::ErrorFilterIllegal;
}

}  // namespace qv::cmd
